#pragma once
// Bundle announcements as the connect server sends them (packet 27), built
// from bundles a content host serves.
//
//   loopback::FakeContentHost host;
//   auto announcement = loopback::BundleAnnouncement::Publish(host, "effect", bytes);
//   connectServer.SetBundleAnswer("effect", announcement.Body());   // answers the client's request
//   connectServer.AnnounceBundleToAll(announcement.Body());        // or unasked
//
// The client downloads the base address followed directly by the bundle id,
// so Publish serves the bundle at "<folder><id>" and announces
// "<host>/<folder>" as the base address.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/loopback/bytes.h"

namespace loopback {

class FakeContentHost;

struct BundleAnnouncement {
  static constexpr const char* DEFAULT_FOLDER = "/bundles/";

  // 0 lets the client take it; any other value makes it ignore the packet.
  std::uint8_t Status = 0;
  std::string BaseAddress;
  std::string BundleId;
  std::uint32_t Size = 0;
  // The content version as the server states it (any text).
  std::string Hash;

  // The body of connect-server packet 27.
  Bytes Body() const;
  // The address the client will download.
  std::string Url() const { return BaseAddress + BundleId; }

  // Serves `bytes` on the host under `folder` + id and describes it; the
  // hash defaults to a digest of the bytes, so another content gives another
  // version.
  static BundleAnnouncement Publish(FakeContentHost& host, std::string bundleId, const std::vector<std::uint8_t>& bytes,
                                    std::string hash = {}, std::string folder = DEFAULT_FOLDER);
  // The host path Publish serves a bundle at.
  static std::string PathOf(std::string_view bundleId, std::string_view folder = DEFAULT_FOLDER);
  // A digest text of bundle bytes (32 hexadecimal digits).
  static std::string DigestOf(std::span<const std::uint8_t> bytes);
};

// The bundle id of a client's packet 27 body; empty when it holds none.
std::string ReadBundleRequest(std::span<const std::uint8_t> body);

}  // namespace loopback
