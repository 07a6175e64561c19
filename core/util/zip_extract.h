#pragma once
// Zip extraction: unpacks an archive held in memory or in a file into a
// folder, entries in archive order, through one BUFFER_SIZE buffer, with
// progress. Every entry is checked before anything is written: an entry
// that would land outside the folder (absolute name, ".." segment), a link
// or another special file refuses the whole archive. MyUtil's zip
// operations hand their work to this.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class ZipExtract {
 public:
  using ProgressCallback = std::function<void(float progress)>;

  // The copy buffer of one extraction.
  static constexpr std::size_t BUFFER_SIZE = 81920;

  // Why an extraction stopped.
  enum class Fault {
    None,
    Unreadable,   // not a zip archive, or one that does not open
    UnsafeEntry,  // an entry outside the folder, a link or another special file, a path through a link
    TooLarge,     // the files declare more than the allowed total
    Damaged,      // an entry's checksum or size does not match what the archive declares
    Disk,         // a folder or file could not be made or written
  };
  struct Result {
    Fault fault = Fault::None;
    // The total the archive's files declare (all of it written once None).
    std::uint64_t declaredBytes = 0;
    bool Ok() const noexcept { return fault == Fault::None; }
    // This code's own words for the fault, never text from the archive.
    std::string_view Describe() const noexcept;
  };

  // The archive in memory into `outputDirectory` (made when missing).
  // `progress` gets the uncompressed bytes written so far over the total
  // uncompressed size of the archive's files (0..1), after each write, when
  // that total is at least 1. An unsafe entry refuses the archive and is
  // reported: nothing is written. Any other failure (bad archive, wrong
  // password, disk error) gives false without a report; files written
  // before it stay. An empty password means none.
  static bool FromBytes(std::span<const std::uint8_t> zipData, const std::string& password,
                        const std::filesystem::path& outputDirectory, const ProgressCallback& progress);

  // The archive file `zipFile` (no password), as FromBytes does, and
  // further: an archive whose files declare more than `maxUnpackedBytes` in
  // total is refused before anything is written; every file is written as a
  // new file (one already there is replaced, never written through, so a
  // folder of hard links to another stays apart from it); an entry that
  // yields other than its declared size or fails its checksum stops the
  // extraction. Nothing is reported (the caller knows the archive's name);
  // files written before a fault stay.
  static Result FromFile(const std::filesystem::path& zipFile, const std::filesystem::path& outputDirectory,
                         std::uint64_t maxUnpackedBytes, const ProgressCallback& progress);
};
