/*
 * Exercises a set of static helpers: JSON and Base64 conversion, folder creation, input queries,
 * shared waits, and small number, array and asset functions. The conversions share one failure
 * rule: bad input gives a default, null or empty result and queues a report, whereas folder errors
 * only return false. Input, time and assets come from the current engine context, so most tests
 * create one first and some run frames to move time on. Only one report waits in the queue before
 * the handshake, so loops over bad input clear it for each case.
 */
#include "core/util/my_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/platform_access.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/time/time.h"
#include "tests/core/support/utilities_env.h"
#include "core/events/input_gate.h"

namespace {

using utilities_test::Env;
using utilities_test::QueuedReports;

struct Payload {
  int Id = 0;
  std::string Name;
  // Can be absent, which is written as null and differs from an empty string.
  NullableString Title;
  std::vector<int> Values;
};
MYUTIL_JSON_RECORD(Payload, Id, Name, Title, Values)

// Declared in an order that is not alphabetical, to see the order kept.
struct Ordered {
  int Zeta = 1;
  int Alpha = 2;
  bool Middle = true;
};
MYUTIL_JSON_RECORD(Ordered, Zeta, Alpha, Middle)

struct Position {
  // Puts a float directly in the record, in a vector and in an optional, because the short number
  // form has to hold in all three places.
  float X = 0;
  std::vector<float> Path;
  std::optional<float> Height;
};
MYUTIL_JSON_RECORD(Position, X, Path, Height)

class Private {
 public:
  int Get() const { return _value; }

 private:
  int _value = 7;
  // Stands inside the class because it needs access to the private field, which a macro at
  // namespace scope would not have.
  MYUTIL_JSON_RECORD_INTRUSIVE(Private, _value)
};

class MyUtilJsonTest : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(MyUtilJsonTest, RecordsRoundTripInDeclarationOrderWithNullForAbsentText) {
  Ordered ordered;
  EXPECT_EQ(MyUtil::ToJson(ordered), R"({"Zeta":1,"Alpha":2,"Middle":true})");

  Payload p;
  p.Id = 5;
  p.Name = "knight";
  p.Values = {1, 2};
  const std::string text = MyUtil::ToJson(p);
  EXPECT_EQ(text, R"({"Id":5,"Name":"knight","Title":null,"Values":[1,2]})");

  Payload back = MyUtil::FromJson<Payload>(text);
  EXPECT_EQ(back.Id, 5);
  EXPECT_EQ(back.Name, "knight");
  EXPECT_FALSE(back.Title.has_value());
  EXPECT_EQ(back.Values, (std::vector<int>{1, 2}));

  back = MyUtil::FromJson<Payload>(R"({"Title":"lord"})");
  ASSERT_TRUE(back.Title.has_value());
  EXPECT_EQ(*back.Title, "lord");
  // The earlier record had Id 5. This read starts from a new default record, so nothing of the old
  // one shows through.
  EXPECT_EQ(back.Id, 0) << "a missing member keeps its default";

  // The field starts as 7, so 42 can only have come from the JSON text.
  EXPECT_EQ(MyUtil::FromJson<Private>(R"({"_value":42})").Get(), 42);
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(MyUtilJsonTest, FloatsAreWrittenInTheirShortestForm) {
  Position p;
  p.X = 0.1f;
  p.Path = {1.3f, -2.7f};
  p.Height = 0.2f;
  // Widened to double, 0.1f would print as 0.10000000149011612. The expected text is the shortest
  // one that still names the same float.
  EXPECT_EQ(MyUtil::ToJson(p), R"({"X":0.1,"Path":[1.3,-2.7],"Height":0.2})");
  EXPECT_EQ(MyUtil::ToJson(0.3f), "0.3");
  const Position back = MyUtil::FromJson<Position>(MyUtil::ToJson(p));
  // An exact comparison is right here, since the short form must read back to the very same float.
  EXPECT_EQ(back.X, 0.1f);
  EXPECT_EQ(back.Path, p.Path);
}

TEST_F(MyUtilJsonTest, BrokenJsonGivesTheDefaultAndOneReportOfTheErrorsKindAndPosition) {
  Payload p = MyUtil::FromJson<Payload>(R"({"Id": 5, "Name": "hunter2)");
  // Id was complete before the text broke off, yet it is 0: a failed read gives a default record,
  // not a half-filled one.
  EXPECT_EQ(p.Id, 0);
  const auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].text.find("parse_error"), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[0].text.find("JSON parse error 101 at byte"), std::string::npos) << reports[0].text;
  // Never the text it was reading.
  EXPECT_EQ(reports[0].text.find("hunter"), std::string::npos) << reports[0].text;
  EXPECT_EQ(reports[0].data, "");
}

TEST_F(MyUtilJsonTest, NullableResultsGiveNoRecordOnError) {
  // With an optional or a shared pointer the caller can tell a failed read from a record of
  // defaults, which a plain Payload does not allow.
  EXPECT_FALSE(MyUtil::FromJson<std::optional<Payload>>("not json").has_value());
  EXPECT_EQ(MyUtil::FromJson<std::shared_ptr<Payload>>("[1").get(), nullptr);
  // Valid JSON that means no record, so the result matches that of a failed read.
  EXPECT_EQ(MyUtil::FromJson<std::shared_ptr<Payload>>("null").get(), nullptr);
  auto shared = MyUtil::FromJson<std::shared_ptr<Payload>>(R"({"Id":3})");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Id, 3);
  // Only the first report waits before the connect server's handshake.
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{13}));
}

TEST_F(MyUtilJsonTest, ErrorsOfShapeAreReportedNotThrown) {
  struct Case {
    const char* json;
  };
  // The cases are a member of the wrong type, a bare number, an array in place of an object, empty
  // text, and a byte that can never occur in UTF-8. Each must end in a default record and a
  // report, with no exception reaching the caller.
  for (const Case& c : {Case{R"({"Id":"five"})"}, Case{"5"}, Case{R"([{"Id":1}])"}, Case{""}, Case{"{\"Name\":\"\xff\"}"}}) {
    NetworkManagerCSS::CleanQueue();
    Payload p = MyUtil::FromJson<Payload>(c.json);
    EXPECT_EQ(p.Id, 0) << c.json;
    EXPECT_EQ(QueuedReports().size(), 1u) << c.json;
  }
}

TEST_F(MyUtilJsonTest, DeeplyNestedInputIsRefusedWithoutExhaustingTheStack) {
  // A parser or destructor that recursed once per bracket could run out of stack at 100,000
  // levels, so depth has to be checked before such a tree is built.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(MyUtil::DeserializeObject(deep).is_null());
  ASSERT_EQ(QueuedReports().size(), 1u);
  // Looks for the depth message, because the brackets are balanced and no syntax error would
  // explain the refusal.
  EXPECT_NE(QueuedReports()[0].text.find("nested deeper"), std::string::npos);

  // Brackets inside strings do not count.
  const std::string quoted = "[\"" + std::string(1000, '[') + "\"]";
  EXPECT_TRUE(MyUtil::DeserializeObject(quoted).is_array());
  // Exactly MAX_JSON_DEPTH levels still pass, so the limit itself is allowed.
  const std::string limit = std::string(MyUtil::MAX_JSON_DEPTH, '[') + std::string(MyUtil::MAX_JSON_DEPTH, ']');
  EXPECT_TRUE(MyUtil::DeserializeObject(limit).is_array());
}

TEST_F(MyUtilJsonTest, DeserializeObjectKeepsMemberOrderAndGivesNullOnError) {
  // "b" comes before "a" on purpose: the library's default object type sorts its keys and would
  // swap them.
  MyUtil::JsonTree tree = MyUtil::DeserializeObject(R"({"b":1,"a":{"z":true,"y":null}})");
  ASSERT_TRUE(tree.is_object());
  EXPECT_EQ(MyUtil::ToJson(tree), R"({"b":1,"a":{"z":true,"y":null}})");
  EXPECT_TRUE(QueuedReports().empty());

  EXPECT_TRUE(MyUtil::DeserializeObject("{oops}").is_null());
  EXPECT_EQ(QueuedReports().size(), 1u);
}

TEST_F(MyUtilJsonTest, ToJsonOfNothingIsEmptyWithoutReport) {
  const Payload* none = nullptr;
  // A missing value at the top level gives empty text, not the word null, while an absent member
  // inside a record is written as null. No report is made, as this is not an error.
  EXPECT_EQ(MyUtil::ToJson(none), "");
  EXPECT_EQ(MyUtil::ToJson(std::shared_ptr<Payload>()), "");
  EXPECT_EQ(MyUtil::ToJson(std::optional<Payload>()), "");
  EXPECT_EQ(MyUtil::ToJson(nullptr), "");
  const char* noText = nullptr;
  EXPECT_EQ(MyUtil::ToJson(noText), "");
  EXPECT_TRUE(NetworkManagerCSS::QueuedCodes().empty());

  Payload p;
  // A pointer that is set is followed, and gives the same text as the value it points to.
  EXPECT_EQ(MyUtil::ToJson(&p), MyUtil::ToJson(p));
  EXPECT_EQ(MyUtil::ToJson(std::string("a\"b")), R"("a\"b")");
}

TEST_F(MyUtilJsonTest, ToJsonOfTextThatIsNotUtf8IsReportedAndEmpty) {
  Payload p;
  // The byte C3 opens a two-byte UTF-8 character, but the text ends before the second byte.
  p.Name = "bad \xC3";
  // The whole result is empty, so the caller never receives a record cut off at the bad text.
  EXPECT_EQ(MyUtil::ToJson(p), "");
  EXPECT_EQ(QueuedReports().size(), 1u);
}

// ---- Base64 ----------------------------------------------------------------------

class MyUtilBase64Test : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(MyUtilBase64Test, EncodesUtf8BytesAndDecodesThemBack) {
  struct Case {
    std::string text;
    std::string base64;
  };
  // The first rows cover the padding: one byte left over gives two equals signs, two bytes give
  // one, and a full group of three gives none. The last row needs its explicit length because it
  // begins with a zero byte.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xC3\xA9t\xC3\xA9", "w6l0w6k="},  // "été"
      {std::string("\0\xFF", 2), "AP8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MyUtil::ToBase64(c.text), c.base64) << c.base64;
  }
  for (const Case& c : cases) {
    if (c.text == std::string("\0\xFF", 2)) continue;  // not UTF-8: checked below
    EXPECT_EQ(MyUtil::FromBase64(c.base64), c.text) << c.base64;
  }
  EXPECT_EQ(MyUtil::FromBase64("Zm9v\r\nYmFy"), "foobar") << "line breaks are skipped";
  EXPECT_TRUE(NetworkManagerCSS::QueuedCodes().empty());
}

TEST_F(MyUtilBase64Test, DecodedBytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The text decodes to the single byte FF, which is not valid UTF-8 and turns into the
  // replacement character U+FFFD, the bytes EF BF BD. The Base64 itself was correct, so nothing is
  // reported.
  EXPECT_EQ(MyUtil::FromBase64("/w=="), "\xEF\xBF\xBD");
  EXPECT_TRUE(QueuedReports().empty());
}

TEST_F(MyUtilBase64Test, InvalidBase64GivesEmptyTextAndOneReport) {
  // "Zm9" lacks its padding, "Zm9v!" has a character outside the alphabet, "Z===" and "====" have
  // too much padding, and "Zg=a" goes on after it. "Zm 9" has just three Base64 characters apart
  // from its space.
  for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zg=a", "====", "Zm 9"}) {
    NetworkManagerCSS::CleanQueue();
    EXPECT_EQ(MyUtil::FromBase64(bad), "") << bad;
    EXPECT_EQ(QueuedReports().size(), 1u) << bad;
  }
}

// ---- folders -------------------------------------------------------------------------

TEST(MyUtilFiles, CreateDirectoryMakesParentsAndSwallowsErrors) {
  Env env;
  const auto nested = env.folder / "a" / "b" / "c";
  EXPECT_TRUE(MyUtil::CreateDirectory(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(MyUtil::CreateDirectory(nested)) << "an existing folder is fine";

  const auto file = env.folder / "plain";
  { std::ofstream(file) << "x"; }
  // A plain file can neither be the parent of a folder nor count as the existing folder. Both
  // cases return false without throwing.
  EXPECT_FALSE(MyUtil::CreateDirectory(file / "under"));
  EXPECT_FALSE(MyUtil::CreateDirectory(file));
  EXPECT_FALSE(MyUtil::CreateDirectory(""));
  EXPECT_TRUE(QueuedReports().empty()) << "folder errors are not reported";
}

// ---- input -------------------------------------------------------------------------

class MyUtilInputTest : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(MyUtilInputTest, HeldQueriesAreGatedByFocusAndLockButClickDownIsNot) {
  // The buttons and the key are pressed once for all cases. No frame runs inside the loop, so the
  // down queries still see fresh presses each time.
  env.input.PressMouseButton(engine::MouseButton::Left);
  env.input.PressMouseButton(engine::MouseButton::Right);
  env.input.PressKey(engine::Key::A);

  struct Case {
    bool focused;
    bool locked;
    bool heldAnswers;
  };
  for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}, Case{true, true, false}}) {
    InputGate::SetInterfaceFocused(c.focused);
    InputGate::SetWindowLockState(c.locked);
    SCOPED_TRACE(testing::Message() << "focused " << c.focused << ", locked " << c.locked);
    EXPECT_EQ(MyUtil::IsLeftClick(), c.heldAnswers);
    EXPECT_EQ(MyUtil::IsRightClick(), c.heldAnswers);
    EXPECT_EQ(MyUtil::GetKey(engine::Key::A), c.heldAnswers);
    // GetKeyDown follows the gate just as the held queries do; only the two click-down queries
    // pass it by.
    EXPECT_EQ(MyUtil::GetKeyDown(engine::Key::A), c.heldAnswers);
    EXPECT_TRUE(MyUtil::IsLeftClickDown()) << "a click reaches the caller even while the page has focus";
    EXPECT_TRUE(MyUtil::IsRightClickDown());
  }
}

TEST_F(MyUtilInputTest, DownQueriesLastOneFrame) {
  env.input.PressMouseButton(engine::MouseButton::Left);
  env.input.PressKey(engine::Key::K);
  EXPECT_TRUE(MyUtil::IsLeftClickDown());
  EXPECT_TRUE(MyUtil::GetKeyDown(engine::Key::K));
  env.engine.pump.Frame();  // the frame ends the edges
  EXPECT_FALSE(MyUtil::IsLeftClickDown());
  EXPECT_FALSE(MyUtil::GetKeyDown(engine::Key::K));
  // The press is no longer new, but the button is still held, so the held query goes on answering.
  EXPECT_TRUE(MyUtil::IsLeftClick());
  EXPECT_TRUE(MyUtil::GetKey(engine::Key::K));
}

TEST_F(MyUtilInputTest, IsCtrlTestsTheChosenSide) {
  struct Case {
    bool left;
    bool right;
    bool askLeft, askRight, askBoth;
  };
  const Case cases[] = {
      {false, false, false, false, false},
      {true, false, true, false, true},
      {false, true, false, true, true},
      {true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Without this, a Ctrl key pressed for one case would still be held in the next.
    env.input.ReleaseAll();
    if (c.left) env.input.PressKey(engine::Key::LeftCtrl);
    if (c.right) env.input.PressKey(engine::Key::RightCtrl);
    SCOPED_TRACE(testing::Message() << "left " << c.left << ", right " << c.right);
    EXPECT_EQ(MyUtil::IsCtrl(MyUtil::KeyCheck::Left), c.askLeft);
    EXPECT_EQ(MyUtil::IsCtrl(MyUtil::KeyCheck::Right), c.askRight);
    EXPECT_EQ(MyUtil::IsCtrl(MyUtil::KeyCheck::Both), c.askBoth);
  }
  env.input.PressKey(engine::Key::RightCtrl);
  InputGate::SetInterfaceFocused(true);
  // The key was just pressed, so without the focus gate the answer would be true.
  EXPECT_FALSE(MyUtil::IsCtrl(MyUtil::KeyCheck::Both)) << "through GetKey, so gated too";
}

TEST_F(MyUtilInputTest, MousePositionWithAndWithoutAMouse) {
  env.input.SetMousePosition({120.5f, 40.0f});
  EXPECT_EQ(MyUtil::GetMousePosition(), glm::vec2(120.5f, 40.0f));
  env.input.SetMousePosition({1.0f, 2.0f});
  env.input.PressMouseButton(engine::MouseButton::Left);
  env.input.SetMousePresent(false);
  // (-1, -1) stands for no mouse. The last known position is not returned, and the button pressed
  // before the mouse went away no longer answers.
  EXPECT_EQ(MyUtil::GetMousePosition(), glm::vec2(-1.0f, -1.0f));
  EXPECT_FALSE(MyUtil::IsLeftClick());
  EXPECT_FALSE(MyUtil::IsLeftClickDown());
}

TEST(MyUtilInput, WithoutARunNothingAnswers) {
  // The test means something only if no earlier test left a context current. It is a plain TEST
  // because the fixture above would create one.
  ASSERT_EQ(engine::Context::TryCurrent(), nullptr);
  EXPECT_FALSE(MyUtil::IsLeftClick());
  EXPECT_FALSE(MyUtil::IsLeftClickDown());
  EXPECT_FALSE(MyUtil::GetKey(engine::Key::A));
  EXPECT_FALSE(MyUtil::GetKeyDown(engine::Key::A));
  EXPECT_EQ(MyUtil::GetMousePosition(), glm::vec2(-1.0f, -1.0f));
}

TEST(MyUtilInput, AttachedInputTakesPrecedence) {
  testkit::TestEngine engine;
  engine::Input own;
  own.PressKey(engine::Key::B);
  // Key B is pressed only in the attached input, so a true answer cannot come from the context's
  // own input.
  PlatformAccess::Scope scope(nullptr, &own);
  EXPECT_TRUE(MyUtil::GetKey(engine::Key::B));
  // Clearing the attached input is enough to fall back, even while the scope object is alive.
  PlatformAccess::SetInput(nullptr);
  EXPECT_FALSE(MyUtil::GetKey(engine::Key::B)) << "back to the context's input";
}

// ---- waits and time -----------------------------------------------------------------

class Waiter : public engine::Component {
 public:
  bool done = false;
  // Stays at -1 until the routine resumes, then holds the game time of that moment.
  double resumedAt = -1;
  engine::Routine Wait(float seconds) {
    co_await MyUtil::WaitForSeconds(seconds);
    done = true;
    resumedAt = engine::Time::GameTime();
  }
};

TEST(MyUtilWaits, OneSharedWaitPerDuration) {
  testkit::TestEngine engine;
  // Kept as a reference so that addresses can be compared: equal durations must give the same
  // object, not just equal ones.
  const engine::WaitForSeconds& half = MyUtil::WaitForSeconds(0.5f);
  EXPECT_EQ(&half, &MyUtil::WaitForSeconds(0.5f));
  EXPECT_NE(&half, &MyUtil::WaitForSeconds(0.25f));
  EXPECT_DOUBLE_EQ(half.Seconds(), 0.5);
  // NaN is not equal even to itself, so as a cache key it would never be found again. It is
  // treated as zero instead.
  EXPECT_EQ(&MyUtil::WaitForSeconds(NAN), &MyUtil::WaitForSeconds(0.0f)) << "NaN must not add an entry per call";
  EXPECT_EQ(&MyUtil::WaitForSeconds(-0.0f), &MyUtil::WaitForSeconds(0.0f));
  // The entries are 0.5, 0.25 and 0; NaN and negative zero share the last one.
  EXPECT_EQ(MyUtil::CachedWaitCount(), 3u);
}

TEST(MyUtilWaits, DistinctDurationsBeyondTheCacheStayBounded) {
  testkit::TestEngine engine;
  for (std::size_t i = 0; i < MyUtil::MAX_CACHED_WAITS + 5000; ++i) {
    const float t = 1.0f + static_cast<float>(i) * 0.001f;
    // Past the limit the duration must still be right, although the wait is no longer kept in the
    // cache.
    EXPECT_FLOAT_EQ(static_cast<float>(MyUtil::WaitForSeconds(t).Seconds()), t);
  }
  EXPECT_EQ(MyUtil::CachedWaitCount(), MyUtil::MAX_CACHED_WAITS);
  // Cached values keep their objects.
  EXPECT_EQ(&MyUtil::WaitForSeconds(1.0f), &MyUtil::WaitForSeconds(1.0f));
}

TEST(MyUtilWaits, ARoutineWaitsGameTime) {
  testkit::TestEngine engine;
  auto* waiter = engine::GameObject::Create("waiter")->AddComponent<Waiter>();
  waiter->StartRoutine(waiter->Wait(0.5f));
  // A step of 0.125 is exact in binary, so no rounding blurs the boundary. Three frames stay below
  // 0.5 s, and two more bring the total to 0.625 s.
  engine.pump.Frames(3, 0.125);  // 0.375 s
  EXPECT_FALSE(waiter->done);
  engine.pump.Frames(2, 0.125);
  EXPECT_TRUE(waiter->done);
  EXPECT_GE(waiter->resumedAt, 0.5);
}

TEST(MyUtilWaits, DeltaTimeIsTheFramesScaledTime) {
  testkit::TestEngine engine;
  engine::Time::SetTimeScale(0.5);
  engine.pump.Frame(0.2);
  // A frame of 0.2 s at half speed gives 0.1 s.
  EXPECT_FLOAT_EQ(MyUtil::DeltaTime(), 0.1f);
}

// ---- numbers, arrays, assets ------------------------------------------------------------

TEST(MyUtilNumbers, CheckNumberDigit) {
  // Zero and negative numbers count as having no digits, so 0 gives 0 and not 1. INT32_MIN is
  // included because its positive counterpart does not fit an int.
  const std::pair<int, int> cases[] = {{0, 0},        {-1, 0},         {-500, 0},  {1, 1},  {9, 1},
                                       {10, 2},       {99, 2},         {100, 3},   {12345, 5},
                                       {2147483647, 10}, {INT32_MIN, 0}};
  for (auto [value, digits] : cases) EXPECT_EQ(MyUtil::CheckNumberDigit(value), digits) << value;
}

TEST(MyUtilNumbers, InitJaggedArrayAllocatesZeroedRows) {
  // Starts with old content, so that the test shows it being replaced and not extended. A single
  // size gives a square grid, here three rows of three.
  std::vector<std::vector<std::uint8_t>> grid{{7}};
  MyUtil::InitJaggedArray(grid, 3);
  ASSERT_EQ(grid.size(), 3u);
  for (const auto& row : grid) EXPECT_EQ(row, (std::vector<std::uint8_t>{0, 0, 0}));

  std::vector<std::vector<int>> rect;
  MyUtil::InitJaggedArray(rect, 2, 4);
  ASSERT_EQ(rect.size(), 2u);
  EXPECT_EQ(rect[1], (std::vector<int>{0, 0, 0, 0}));
  // Zero rows is allowed and clears the array, whereas a negative count throws.
  MyUtil::InitJaggedArray(rect, 0, 4);
  EXPECT_TRUE(rect.empty());
  EXPECT_THROW(MyUtil::InitJaggedArray(rect, -1, 2), std::invalid_argument);
}

// Adds nothing of its own; it only gives the asset calls below a concrete type to create and ask
// for.
class NamedAsset : public engine::DataAsset {};

TEST(MyUtilAssets, LoadSOFindsBuiltInAssetsByPathAndName) {
  testkit::TestEngine engine;
  auto* a = engine.context.Assets().Create<NamedAsset>("Settings/Audio");
  auto* b = engine.context.Assets().Create<NamedAsset>("Root");
  // The folder and the name are joined with a slash to match the name used at creation. With an
  // empty folder the name stands alone, as for "Root".
  EXPECT_EQ(MyUtil::LoadSO<NamedAsset>("Settings", "Audio"), a);
  EXPECT_EQ(MyUtil::LoadSO<NamedAsset>("", "Root"), b);
  // An empty name finds nothing even though an asset exists under that folder, and an unknown name
  // gives null as well.
  EXPECT_EQ(MyUtil::LoadSO<NamedAsset>("Settings", ""), nullptr);
  EXPECT_EQ(MyUtil::LoadSO<NamedAsset>("Settings", "Video"), nullptr);
}

}  // namespace
