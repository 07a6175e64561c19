#include "engine/objects/object.h"

#include <cstdint>

namespace engine {

namespace {
// Room for the token in front of the object, keeping the object's alignment.
constexpr std::size_t HEADER = alignof(std::max_align_t) > sizeof(detail::LifeToken)
                                   ? alignof(std::max_align_t)
                                   : (sizeof(detail::LifeToken) + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);

// The block made by the last operator new on this thread, until the Object
// constructor inside it takes its token. Construction may throw between the
// two, or make other objects first (arguments, members of bases before
// Object): the constructor only takes a token whose block holds it.
struct PendingBlock {
  detail::LifeToken* token = nullptr;
  const char* begin = nullptr;
  std::size_t size = 0;
};
// The engine library is linked, never loaded later: the cheap TLS model holds.
[[gnu::tls_model("initial-exec")]] thread_local PendingBlock t_pending;

detail::LifeToken* HeaderOf(void* object) {
  return reinterpret_cast<detail::LifeToken*>(static_cast<char*>(object) - HEADER);
}
}  // namespace

void* Object::operator new(std::size_t size) {
  void* block = ::operator new(HEADER + size);
  auto* token = new (block) detail::LifeToken;
  token->inBlock = true;
  char* object = static_cast<char*>(block) + HEADER;
  t_pending = PendingBlock{token, object, size};
  return object;
}

void Object::operator delete(void* object) noexcept {
  if (!object) return;
  detail::LifeToken* token = HeaderOf(object);
  if (t_pending.token == token) t_pending = PendingBlock{};  // its constructor threw
  // The block's own reference; handles may hold it longer.
  token->Release();
}

void Object::ShareNextToken(const Object& owner, void* where, std::size_t size) noexcept {
  t_pending = PendingBlock{owner._life, static_cast<const char*>(where), size};
}

Object::Object() {
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  PendingBlock& pending = t_pending;
  const auto begin = reinterpret_cast<std::uintptr_t>(pending.begin);
  if (pending.token && self >= begin && self - begin < pending.size) {
    // The object's own reference, released by its destructor; the block's
    // is released by operator delete.
    _life = pending.token;
    _life->AddRef();
    pending = PendingBlock{};
  } else {
    _life = new detail::LifeToken;
  }
}

Object::~Object() {
  MarkDestroyed();
  _life->Release();
}

}  // namespace engine
