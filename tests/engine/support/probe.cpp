/*
 * Filters and counts a probe's log entries, logs its destruction and attaches probes to objects.
 */
#include "tests/engine/support/probe.h"

#include <algorithm>

namespace enginetest {

std::vector<std::string> HookLog::Of(const std::string& name) const {
  std::vector<std::string> out;
  // The colon keeps probe "p" from also taking entries of "p2"; position 0 below limits the match
  // to the start.
  const std::string prefix = name + ":";
  for (const auto& e : entries) {
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  }
  return out;
}

std::size_t HookLog::Count(const std::string& entry) const {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

Probe::~Probe() {
  if (log) log->Add(name + ":~Probe");
}

Probe* AddProbe(const std::shared_ptr<HookLog>& log, const std::string& name, engine::GameObject* object) {
  if (!object) object = engine::GameObject::Create(name);
  return object->AddComponent<Probe>(log, name);
}

}  // namespace enginetest
