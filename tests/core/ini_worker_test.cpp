/*
 * Checks a settings store kept as a small text file of sections and key-value pairs. The reading
 * tests write raw text, call FirstRead and compare the resulting dictionary; the writing tests
 * call IniWriteValue and compare the text on disk. The path and the dictionary are reached through
 * static calls, so the fixture points the path into its own folder first. A test that needs a
 * second read with nothing left from the first creates another engine context, then calls Attach
 * and sets the path again before reading.
 */
#include "core/config/ini_worker.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/io/files.h"
#include "tests/core/support/settings_fixture.h"

namespace {

using Section = IniWorker::Section;

class IniWorkerTest : public settingstest::ServicesTest {
 protected:
  IniWorkerTest() { IniWorker::SetPath((folder / "Settings.ini").string()); }
  void WriteFile(const std::string& text) { engine::Files::WriteTextAtomic(IniWorker::Path(), text); }
  std::string ReadFile() const { return engine::Files::ReadText(IniWorker::Path()); }
  // A fresh context reads the file as the next run would.
  IniWorker::Dictionary ReadBack() {
    testkit::TestEngine next;
    Attach();
    IniWorker::SetPath((folder / "Settings.ini").string());
    EXPECT_TRUE(IniWorker::FirstRead());
    return IniWorker::IniDictionary();
  }
};

TEST_F(IniWorkerTest, SectionsCollectTheKeysThatFollowThem) {
  WriteFile("[Game]\nFps = 60\n[Other]\nWindowMode = 1\n");
  EXPECT_TRUE(IniWorker::FirstRead());
  const IniWorker::Dictionary expected = {{"Game", Section{{"Fps", "60"}}}, {"Other", Section{{"WindowMode", "1"}}}};
  EXPECT_EQ(IniWorker::IniDictionary(), expected);
  // The constants and the plain strings name the same entries, so either form may be used for a
  // lookup.
  EXPECT_EQ(IniWorker::IniReadValue(IniWorker::Sections::Game, IniWorker::Keys::Fps, "-"), "60");
  // WindowMode exists only under Other. A lookup stays within its section and gives the caller's
  // default instead of searching elsewhere.
  EXPECT_EQ(IniWorker::IniReadValue("Game", "WindowMode", "def"), "def");
  EXPECT_EQ(IniWorker::IniReadValue("Missing", "Fps", "def"), "def");
}

TEST_F(IniWorkerTest, AnEmptyLineEndsTheReading) {
  // The blank line still holds a carriage return but counts as empty. It is a normal end of the
  // data, so FirstRead returns true although [Other] is never reached.
  WriteFile("[Game]\r\nFps = 60\r\n\r\n[Other]\r\nWindowMode = 1\r\n");
  EXPECT_TRUE(IniWorker::FirstRead());
  const IniWorker::Dictionary expected = {{"Game", Section{{"Fps", "60"}}}};
  EXPECT_EQ(IniWorker::IniDictionary(), expected);
}

TEST_F(IniWorkerTest, LinesAreTrimmedAndIncompletePairsDropped) {
  // Text after a second equals sign is cut off, so the Fps line gives "30". A pair without a value
  // or without a key is skipped, and reading goes on after it.
  WriteFile("  [Game]  \n  Fps =  30 = ignored\nEmpty =\n= nokey\nOrphan = 1\n");
  // "Orphan" comes after a section, so it is kept; a pair before any section is not.
  EXPECT_TRUE(IniWorker::FirstRead());
  const IniWorker::Dictionary expected = {{"Game", Section{{"Fps", "30"}, {"Orphan", "1"}}}};
  EXPECT_EQ(IniWorker::IniDictionary(), expected);

  testkit::TestEngine next;
  Attach();
  IniWorker::SetPath((folder / "Settings.ini").string());
  WriteFile("Before = 1\n[Game]\nFps = 60\n");
  EXPECT_TRUE(IniWorker::FirstRead());
  EXPECT_EQ(IniWorker::IniDictionary(), (IniWorker::Dictionary{{"Game", Section{{"Fps", "60"}}}}));
}

TEST_F(IniWorkerTest, ALineThatIsNeitherSectionNorPairFailsAndKeepsWhatWasRead) {
  // Reading stops at the bad line: the valid WindowMode line below it is missing from the result.
  WriteFile("[Game]\nFps = 60\nnonsense\nWindowMode = 1\n");
  EXPECT_FALSE(IniWorker::FirstRead());
  EXPECT_EQ(IniWorker::IniDictionary(), (IniWorker::Dictionary{{"Game", Section{{"Fps", "60"}}}}));
}

TEST_F(IniWorkerTest, MissingFileReadsAsNothingAndOversizedFileFails) {
  EXPECT_TRUE(IniWorker::FirstRead());
  EXPECT_TRUE(IniWorker::IniDictionary().empty());
  // The value alone has MAX_FILE_BYTES characters, so the section and key push the file over the
  // limit. Unlike a bad line, this leaves no partial result.
  WriteFile("[Game]\nFps = " + std::string(IniWorker::MAX_FILE_BYTES, '1') + "\n");
  EXPECT_FALSE(IniWorker::FirstRead());
  EXPECT_TRUE(IniWorker::IniDictionary().empty());
}

TEST_F(IniWorkerTest, WritingRewritesTheFileInTableOrder) {
  IniWorker::IniWriteValue(IniWorker::Sections::Game, IniWorker::Keys::Fps, "60");
  IniWorker::IniWriteValue("Game", "WindowMode", "1");
  IniWorker::IniWriteValue("Display", "ResolutionWidth", "1920");
  IniWorker::IniWriteValue("Game", "Fps", "30");  // replaced in its place
  // No save call comes before this read, so IniWriteValue itself updates the file. Game stays
  // ahead of Display because it was written first.
  EXPECT_EQ(ReadFile(), "[Game]\nFps = 30\nWindowMode = 1\n[Display]\nResolutionWidth = 1920\n");
  EXPECT_EQ(ReadBack(), IniWorker::IniDictionary());
}

TEST_F(IniWorkerTest, LineBreaksInWrittenTextCannotStartNewLines) {
  IniWorker::IniWriteValue("Game", "Title", "one\r\ntwo\nthree\rfour");
  IniWorker::IniWriteValue("Game\n[Injected", "Key\nEvil = 1", "v");
  // A carriage return followed by a line feed becomes one space, not two.
  EXPECT_EQ(ReadFile(), "[Game]\nTitle = one two three four\n[Game [Injected]\nKey Evil = 1 = v\n");
  const auto back = ReadBack();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], (std::pair<std::string, Section>{"Game", Section{{"Title", "one two three four"}}}));
  // The equals sign inside the written key splits the line early on reading: "Key Evil = 1 = v"
  // gives the value "1", and "v" is lost.
  EXPECT_EQ(back[1].second, (Section{{"Key Evil", "1"}}));
}

TEST_F(IniWorkerTest, PathsFollowTheDataFolder) {
  testkit::TestEngine next;
  Attach();
  const std::string data = folder.Path().string();
  EXPECT_EQ(IniWorker::Path(), data + "/Settings.ini");
  EXPECT_EQ(IniWorker::GetDataPath(), data.substr(0, data.rfind('/')));
  // Before Init the file lies in the data folder itself; Init moves the path to that folder's
  // parent.
  IniWorker::Init();
  EXPECT_EQ(IniWorker::Path(), IniWorker::GetDataPath() + "/Settings.ini");
}

}  // namespace
