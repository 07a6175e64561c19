#include "engine/objects/object.h"

namespace engine {

Object::Object() : _life(new detail::LifeToken) {}

Object::~Object() {
  MarkDestroyed();
  _life->Release();
}

}  // namespace engine
