#pragma once
// Data assets: named objects that live in the context rather than in a
// scene (managers kept as data, event channels, configuration records).
//
// The registry creates them, finds them by type and name, and lists them by
// type. Names are unique per concrete type; lookups match derived types too.
// Awake runs once the asset is registered and named; OnDestroy when it is
// destroyed or when the context ends.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "engine/base/error.h"
#include "engine/objects/object.h"

namespace engine {

class Context;
class DataAssetRegistry;

class DataAsset : public Object {
 public:
  ~DataAsset() override;
  const std::string& Name() const override { return _name; }
  DataAssetRegistry& Registry() const { return *_registry; }

 protected:
  DataAsset() = default;
  virtual void Awake() {}
  virtual void OnDestroy() {}

 private:
  friend class DataAssetRegistry;
  std::string _name;
  DataAssetRegistry* _registry = nullptr;
  bool _destroyHookDone = false;
};

class DataAssetRegistry {
 public:
  explicit DataAssetRegistry(Context& context);
  ~DataAssetRegistry();
  DataAssetRegistry(const DataAssetRegistry&) = delete;
  DataAssetRegistry& operator=(const DataAssetRegistry&) = delete;

  // A new asset; invalid-operation when an asset of exactly type T already has that name.
  template <typename T, typename... Args>
  T* Create(std::string name, Args&&... args);
  // The first asset that is a T (or derived) with that name, or nullptr.
  template <typename T>
  T* Find(std::string_view name) const;
  template <typename T>
  T* FindOrCreate(std::string name);
  // Every asset that is a T, in creation order.
  template <typename T>
  std::vector<T*> FindAll() const;
  std::vector<DataAsset*> All() const;
  std::size_t Count() const noexcept { return _assets.size(); }

  // Handles read as none at once; OnDestroy runs now, memory is freed at the end of the frame.
  void Destroy(DataAsset* asset);
  void FlushDestroyed();
  void DestroyAll();

 private:
  DataAsset* Add(std::unique_ptr<DataAsset> asset, std::string name, const std::type_info& type);

  Context& _ctx;
  std::vector<std::unique_ptr<DataAsset>> _assets;
  std::vector<std::unique_ptr<DataAsset>> _graveyard;
};

template <typename T, typename... Args>
T* DataAssetRegistry::Create(std::string name, Args&&... args) {
  static_assert(std::is_base_of_v<DataAsset, T>, "data assets derive from engine::DataAsset");
  auto asset = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = asset.get();
  Add(std::move(asset), std::move(name), typeid(T));
  return raw;
}

template <typename T>
T* DataAssetRegistry::Find(std::string_view name) const {
  for (const auto& a : _assets) {
    if (a->_name != name) continue;
    if (auto* t = dynamic_cast<T*>(a.get())) return t;
  }
  return nullptr;
}

template <typename T>
T* DataAssetRegistry::FindOrCreate(std::string name) {
  for (const auto& a : _assets) {
    if (a->_name == name && typeid(*a) == typeid(T)) return static_cast<T*>(a.get());
  }
  return Create<T>(std::move(name));
}

template <typename T>
std::vector<T*> DataAssetRegistry::FindAll() const {
  std::vector<T*> out;
  for (const auto& a : _assets) {
    if (auto* t = dynamic_cast<T*>(a.get())) out.push_back(t);
  }
  return out;
}

// The data-asset registry of the current context.
DataAssetRegistry& Assets();

}  // namespace engine
