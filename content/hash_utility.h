#pragma once
// HashUtility: SHA-256 of files and texts as lower-case hexadecimal text.
//
// File hashes run on a worker thread and stream the file in blocks, so a
// large bundle neither stalls the frame nor sits in memory; the worker
// touches only the file and its own hash state.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/time/cancellation.h"
#include "engine/time/task.h"

class HashUtility {
 public:
  // Bytes read per step of a file hash; cancellation is checked between steps.
  static constexpr std::size_t READ_BLOCK_SIZE = 1 << 20;

  // 64 lower-case hexadecimal digits. Fails with engine::Error: Argument
  // ("Path is empty.") for an empty or blank path, FileNotFound ("File not
  // found.") when no file is there, Cancelled when the token is cancelled
  // before or during the work; a read failure gives engine::FileError.
  static engine::Task<std::string> ComputeFileSha256Async(std::string path,
                                                          engine::CancellationToken cancellationToken = {});

  // SHA-256 of the text's bytes (the texts here are UTF-8).
  static std::string ComputeTextSha256(std::string_view value);

  // The blocking part of ComputeFileSha256Async: the 32-byte digest of the
  // file, checking the token between blocks. Safe on any thread.
  static std::array<std::uint8_t, 32> Sha256OfFile(const std::string& path,
                                                   const engine::CancellationToken& cancellationToken = {});
};
