/*
 * Puts a bundle on a fake content host and builds the announcement that leads a client to it.
 * Publish serves the bytes and fills in the address, size and hash; Body encodes those fields, and
 * ReadBundleRequest reads the string from a request body.
 */
#include "testing/loopback/bundle_announcement.h"

#include <utility>

#include "engine/io/hash.h"
#include "testing/loopback/fake_content_host.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"

namespace loopback {

Bytes BundleAnnouncement::Body() const {
  return bodies::BundleAnnouncement(Status, BaseAddress, BundleId, Size, Hash);
}

std::string BundleAnnouncement::PathOf(std::string_view bundleId, std::string_view folder) {
  return std::string(folder) + std::string(bundleId);
}

std::string BundleAnnouncement::DigestOf(std::span<const std::uint8_t> bytes) {
  return engine::Hash128::Compute(AsText(bytes)).ToString();
}

BundleAnnouncement BundleAnnouncement::Publish(FakeContentHost& host, std::string bundleId,
                                               const std::vector<std::uint8_t>& bytes, std::string hash,
                                               std::string folder) {
  // The served path is folder + bundleId and BaseAddress ends in the same folder, so address plus
  // id reaches the bytes. No separator is added; folder must bring its own slashes.
  host.Serve(PathOf(bundleId, folder), bytes);
  BundleAnnouncement announcement;
  announcement.BaseAddress = host.BaseUrl() + folder;
  announcement.BundleId = std::move(bundleId);
  announcement.Size = static_cast<std::uint32_t>(bytes.size());
  // A given hash is announced unchecked, so a test can announce a mismatch.
  announcement.Hash = hash.empty() ? DigestOf(bytes) : std::move(hash);
  return announcement;
}

std::string ReadBundleRequest(std::span<const std::uint8_t> body) {
  PacketReader reader(body);
  return reader.GetString();
}

}  // namespace loopback
