/*
 * Builds unit packets from plain records and reads those records from JSON. A record starts with
 * its defaults, takes over the members given, and leaves the byte layout to its Body or Write
 * method. Optional parts travel as flags: AllFlags adds the ids of the parts present,
 * AddChainedFlags writes the ids as group masks, and the parts' data follows in a fixed order.
 * SendEntryFromJson ties this together: it picks the one record or raw body of an entry, builds
 * the bytes at once and settles the packet code.
 */
#include "testing/loopback/unit_packets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "engine/io/hash.h"

namespace loopback {

namespace bodies {

namespace {

// Nested animations as deep as the client reads them.
constexpr int MAX_ANIMATION_NESTING = 16;

std::invalid_argument Wrong(const std::string& where, const std::string& what) {
  return std::invalid_argument("\"" + where + "\" " + what);
}

// A member set to null counts as absent, so callers use their default for both. The pointer refers
// into the object and is valid only while that object lives unchanged.
const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <typename T>
T Integer(const nlohmann::json& v, const std::string& where) {
  // Only 8-bit fields take true and false; for wider ones a boolean fails the integer test below.
  if (v.is_boolean() && std::is_same_v<T, std::uint8_t>) return v.get<bool>() ? 1 : 0;
  if (!v.is_number_integer()) throw Wrong(where, "must be an integer");
  bool fits = false;
  if (v.is_number_unsigned()) {
    // Values stored as signed and unsigned are checked apart, so no comparison mixes signs: a
    // 16-bit signed field rejects 40000 here and -40000 in the other branch.
    fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else {
    const std::int64_t n = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>)
      fits = n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
    else
      fits = n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max();
  }
  if (!fits) throw Wrong(where, "is out of range");
  return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>()) : static_cast<T>(v.get<std::int64_t>());
}

// The name serves both as the key to look up and as the label in error messages. The fallback is
// returned without a check.
template <typename T>
T Integer(const nlohmann::json& object, const char* name, T fallback) {
  const nlohmann::json* v = Member(object, name);
  return v ? Integer<T>(*v, name) : fallback;
}

float Float(const nlohmann::json& v, const std::string& where) {
  if (!v.is_number()) throw Wrong(where, "must be a number");
  const double d = v.get<double>();
  // Checked as a double, before narrowing: 1e39 is finite here but above the largest float, about
  // 3.4e38.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) throw Wrong(where, "is out of range");
  return static_cast<float>(d);
}

float Float(const nlohmann::json& object, const char* name, float fallback) {
  const nlohmann::json* v = Member(object, name);
  return v ? Float(*v, name) : fallback;
}

// Absence stays distinct from a given 0, because presence alone decides whether the part's flag is
// set.
std::optional<float> OptionalFloat(const nlohmann::json& object, const char* name) {
  const nlohmann::json* v = Member(object, name);
  if (!v) return std::nullopt;
  return Float(*v, name);
}

bool Bool(const nlohmann::json& object, const char* name, bool fallback) {
  const nlohmann::json* v = Member(object, name);
  if (!v) return fallback;
  if (!v->is_boolean()) throw Wrong(name, "must be true or false");
  return v->get<bool>();
}

std::string Text(const nlohmann::json& object, const char* name, std::string fallback = {}) {
  const nlohmann::json* v = Member(object, name);
  if (!v) return fallback;
  if (!v->is_string()) throw Wrong(name, "must be a text");
  return v->get<std::string>();
}

Vec3 Vector(const nlohmann::json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 3) throw Wrong(where, "must be [x, y, z]");
  return {Float(v[0], where), Float(v[1], where), Float(v[2], where)};
}

std::optional<Vec3> OptionalVector(const nlohmann::json& object, const char* name) {
  const nlohmann::json* v = Member(object, name);
  if (!v) return std::nullopt;
  return Vector(*v, name);
}

std::vector<std::uint32_t> FlagIds(const nlohmann::json& object) {
  std::vector<std::uint32_t> ids;
  const nlohmann::json* v = Member(object, "flags");
  if (!v) return ids;
  if (!v->is_array()) throw Wrong("flags", "must be a list of flag ids");
  // Groups are one byte: ids go up to 256 groups of 32.
  for (const auto& id : *v) {
    const auto n = Integer<std::uint32_t>(id, "flags");
    // The limit is 8192, so the last id is 8191: group 255, bit 31. A list that touches all 256
    // groups passes here but is refused by AddChainedFlags, whose count byte ends at 255.
    if (n >= 256 * 32) throw Wrong("flags", "holds an id above 8191");
    ids.push_back(n);
  }
  return ids;
}

std::uint32_t RequiredIndex(const nlohmann::json& object) {
  const nlohmann::json* v = Member(object, "index");
  // Zero is accepted as an index; a missing or null one is refused, since a default would silently
  // address unit 0.
  if (!v) throw Wrong("index", "is missing");
  return Integer<std::uint32_t>(*v, "index");
}

void RequireObject(const nlohmann::json& value, const char* what) {
  if (!value.is_object()) throw std::invalid_argument(std::string("a ") + what + " must be an object");
}

void AddVector(PacketBuilder& b, const Vec3& v) { b.AddFloat(v[0]).AddFloat(v[1]).AddFloat(v[2]); }

// Joins the ids given by hand with those of the parts present. Sorting comes first because
// std::unique only drops neighbours: ids 6 and 4 with parts 4 and 5 present become 4, 5, 6.
std::vector<std::uint32_t> WithFlags(std::vector<std::uint32_t> ids, std::initializer_list<std::pair<bool, std::uint32_t>> parts) {
  for (const auto& [present, id] : parts)
    if (present) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool Has(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The outermost animation has depth 0, and both chained and equipment animations add one. Depth 16
// is still read and 17 throws, which bounds the recursion here and later in Write.
Animation AnimationFromJson(const nlohmann::json& value, int depth) {
  if (depth > MAX_ANIMATION_NESTING) throw std::invalid_argument("an animation nests deeper than 16 levels");
  RequireObject(value, "animation");
  Animation a;
  if (const nlohmann::json* hash = Member(value, "hash")) {
    // Refused rather than ranked, as the two could name different states. A null in either one
    // counts as not given.
    if (Member(value, "state")) throw std::invalid_argument("an animation takes a \"state\" or a \"hash\", not both");
    a.hash = Integer<std::int32_t>(*hash, "hash");
  } else {
    a.hash = engine::StateNameHash(Text(value, "state", "Idle01"));
  }
  a.flags = FlagIds(value);
  a.speed = Float(value, "speed", 1.0f);
  // Tested for presence first, because Text gives an empty string for a missing member, while a
  // given empty sound must still set its flag.
  if (Member(value, "sound")) a.sound = Text(value, "sound");
  if (const nlohmann::json* chained = Member(value, "chained"))
    a.chained = std::make_shared<Animation>(AnimationFromJson(*chained, depth + 1));
  a.offset = OptionalVector(value, "offset");
  if (const nlohmann::json* equipment = Member(value, "equipment")) {
    // The slot count is written as one byte, hence the limit of 255.
    if (!equipment->is_array() || equipment->size() > 255)
      throw Wrong("equipment", "must be a list of at most 255 [slot, animation] pairs");
    std::vector<std::pair<std::uint8_t, Animation>> slots;
    std::set<std::uint8_t> seen;
    for (const auto& pair : *equipment) {
      if (!pair.is_array() || pair.size() != 2) throw Wrong("equipment", "must be a list of [slot, animation] pairs");
      const auto slot = Integer<std::uint8_t>(pair[0], "equipment");
      // The set's insert reports whether the slot was new, so a second animation for the same slot
      // is an error instead of a silent replacement.
      if (!seen.insert(slot).second) throw Wrong("equipment", "repeats slot " + std::to_string(slot));
      slots.emplace_back(slot, AnimationFromJson(pair[1], depth + 1));
    }
    // An empty list still counts as given: its flag goes out with a slot count of 0.
    a.equipment = std::move(slots);
  }
  a.time = OptionalFloat(value, "time");
  return a;
}

// The array form needs all five bytes, in the order Player::Body writes them. The object form may
// leave members out, and those keep their defaults, such as version 1.
ClassData ClassFromJson(const nlohmann::json& value) {
  ClassData c;
  if (value.is_array()) {
    if (value.size() != 5) throw Wrong("class", "must be five bytes");
    c.id = Integer<std::uint8_t>(value[0], "class");
    c.changeUp = Integer<std::uint8_t>(value[1], "class");
    c.gender = Integer<std::uint8_t>(value[2], "class");
    c.version = Integer<std::uint8_t>(value[3], "class");
    c.modelChangeUp = Integer<std::uint8_t>(value[4], "class");
    return c;
  }
  if (!value.is_object()) throw Wrong("class", "must be an object or five bytes");
  c.id = Integer<std::uint8_t>(value, "id", c.id);
  c.changeUp = Integer<std::uint8_t>(value, "change_up", c.changeUp);
  c.gender = Integer<std::uint8_t>(value, "gender", c.gender);
  c.version = Integer<std::uint8_t>(value, "version", c.version);
  c.modelChangeUp = Integer<std::uint8_t>(value, "model_change_up", c.modelChangeUp);
  return c;
}

// A given animation replaces the fallback whole; nothing is merged. A walk of {"speed": 2}
// therefore gets the state "Idle01" and no loop flag, although the default walk loops. Errors gain
// the member's name, which tells idle from walk.
Animation AnimationOr(const nlohmann::json& object, const char* name, Animation fallback) {
  const nlohmann::json* v = Member(object, name);
  if (!v) return fallback;
  try {
    return AnimationFromJson(*v, 0);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string(name) + ": " + e.what());
  }
}

}  // namespace

// Ids 0, 3 and 40 make group 0 with mask 9 and group 1 with mask 0x100, written as 2, then 0 and
// 09 00 00 00, then 1 and 00 01 00 00. Repeated ids merge in the mask, and an empty set is a
// single zero byte.
void AddChainedFlags(PacketBuilder& b, const std::vector<std::uint32_t>& ids) {
  // An ordered map, because the groups must go out in ascending order.
  std::map<std::uint32_t, std::uint32_t> masks;
  for (std::uint32_t id : ids) masks[id / 32] |= 1u << (id % 32);
  if (masks.size() > 255) throw std::invalid_argument("a flag set spans more than 255 groups");
  b.AddUInt8(static_cast<std::uint8_t>(masks.size()));
  for (const auto& [group, mask] : masks) {
    // Checked here as well as in FlagIds, since records filled in by code do not pass through the
    // JSON reader.
    if (group > 255) throw std::invalid_argument("a flag id is above 8191");
    b.AddUInt8(static_cast<std::uint8_t>(group)).AddUInt32(mask);
  }
}

Animation Animation::State(std::string_view name) {
  Animation a;
  a.hash = engine::StateNameHash(name);
  return a;
}

Animation Animation::Looping(std::string_view name) {
  Animation a = State(name);
  a.flags.push_back(0);
  return a;
}

// Computed on demand from the parts, so setting or clearing a part cannot leave a stale flag
// behind.
std::vector<std::uint32_t> Animation::AllFlags() const {
  return WithFlags(flags, {{sound.has_value(), FLAG_SOUND},
                           {chained != nullptr, FLAG_CHAINED},
                           {offset.has_value(), FLAG_OFFSET},
                           {equipment.has_value(), FLAG_EQUIPMENT},
                           {time.has_value(), FLAG_TIME}});
}

// The parts do not follow the order of their ids: sound (4) is written before chained (3). The
// recursion ends when an animation has no further parts, so a chain must not lead back to itself.
void Animation::Write(PacketBuilder& b) const {
  const std::vector<std::uint32_t> ids = AllFlags();
  b.AddInt32(hash);
  AddChainedFlags(b, ids);
  b.AddFloat(speed);
  // A flag given without its part still asks the client to read one: the
  // part then goes out as zero, so the bytes stay readable.
  if (Has(ids, FLAG_SOUND)) b.AddString(sound.value_or(""));
  // The stand-alone filler is an animation with hash 0, no flag groups and speed 1, which takes 9
  // bytes and ends the chain.
  if (Has(ids, FLAG_CHAINED)) (chained ? *chained : Animation{}).Write(b);
  if (Has(ids, FLAG_OFFSET)) AddVector(b, offset.value_or(Vec3{}));
  if (Has(ids, FLAG_EQUIPMENT)) {
    // Both branches yield a temporary, and binding it to the reference keeps it alive through the
    // loop.
    const auto& slots = equipment ? *equipment : std::vector<std::pair<std::uint8_t, Animation>>{};
    b.AddUInt8(static_cast<std::uint8_t>(slots.size()));
    for (const auto& [slot, animation] : slots) {
      b.AddUInt8(slot);
      animation.Write(b);
    }
  }
  if (Has(ids, FLAG_TIME)) b.AddFloat(time.value_or(0.0f));
}

// A default player takes 62 bytes: 20 up to appear, 5 for the class, 9 up to the colours with each
// empty string as one zero byte, and 14 for each looping animation.
Bytes Player::Body() const {
  PacketBuilder b;
  // The level is 16 bits wide here but 32 in Creature::Body, so the two headers cannot be shared.
  b.AddUInt32(index).AddFloat(x).AddFloat(z).AddFloat(direction).AddUInt8(health).AddInt16(level).AddUInt8(appear);
  b.AddUInt8(classData.id)
      .AddUInt8(classData.changeUp)
      .AddUInt8(classData.gender)
      .AddUInt8(classData.version)
      .AddUInt8(classData.modelChangeUp);
  b.AddUInt8(pkLevel).AddString(name).AddFloat(speed).AddUInt8(useColour).AddString(colourA).AddString(colourB);
  idle.Write(b);
  walk.Write(b);
  return b.Take();
}

// Plain booleans and optionals both become flags, but a false boolean does not remove an id that
// was listed by hand in flags.
std::vector<std::uint32_t> Creature::AllFlags() const {
  return WithFlags(flags, {{initialPosition.has_value(), FLAG_INITIAL_POSITION},
                           {playerSkeleton, FLAG_PLAYER_SKELETON},
                           {scale.has_value(), FLAG_SCALE},
                           {blockCoordinate, FLAG_BLOCK_COORDINATE},
                           {master.has_value(), FLAG_SUMMONED},
                           {elite, FLAG_ELITE},
                           {collider.has_value(), FLAG_COLLIDER}});
}

Bytes Creature::Body() const {
  const std::vector<std::uint32_t> ids = AllFlags();
  PacketBuilder b;
  b.AddUInt32(index).AddFloat(x).AddFloat(z).AddFloat(direction).AddUInt8(health).AddInt32(level);
  b.AddUInt16(id).AddUInt8(version).AddFloat(speed).AddUInt8(type);
  // The flags must precede the optional parts, as they tell which of them follow. Player skeleton,
  // block coordinate and elite are flags alone and add no data.
  AddChainedFlags(b, ids);
  if (Has(ids, FLAG_INITIAL_POSITION)) AddVector(b, initialPosition.value_or(Vec3{}));
  // A flag listed by hand without a value sends scale 1, not 0, so the creature keeps its size.
  if (Has(ids, FLAG_SCALE)) b.AddFloat(scale.value_or(1.0f));
  if (Has(ids, FLAG_SUMMONED)) b.AddUInt32(master.value_or(0));
  if (Has(ids, FLAG_COLLIDER)) {
    // Without a collider of its own, a hand-set flag sends the default one: type 0, radius 0.5 and
    // height 2.
    const Collider c = collider.value_or(Collider{});
    b.AddUInt8(c.type);
    AddVector(b, c.centre);
    // Type and centre take 13 bytes in every case; the shape then adds 12 for types 0 and 2, or 4
    // for type 1. The fields a shape does not use are not sent.
    switch (c.type) {
      case 0: b.AddInt32(c.direction).AddFloat(c.radius).AddFloat(c.height); break;
      case 1: b.AddFloat(c.radius); break;
      case 2: AddVector(b, c.size); break;
      default: break;  // other shapes carry nothing more
    }
  }
  idle.Write(b);
  walk.Write(b);
  b.AddString(name).AddString(nameColour).AddBool(shadow);
  return b.Take();
}

// The kind comes before the index here, while the other records begin with the index.
Bytes Remove::Body() const { return PacketBuilder().AddUInt8(kind).AddUInt32(index).Take(); }

Bytes Corpse::Body() const {
  PacketBuilder b;
  b.AddUInt32(index).AddBool(visible);
  // A hidden corpse ends after its index and visibility, at 5 bytes; a visible one has 18. The
  // other members are dropped even when set.
  if (visible) b.AddUInt8(kind).AddFloat(x).AddFloat(z).AddFloat(extra);
  return b.Take();
}

Bytes SelectTarget(std::uint32_t index) { return PacketBuilder().AddUInt32(index).Take(); }

// The body is appended without a length, so it runs to the end of the packet.
Bytes UnitPacket(std::uint32_t index, std::span<const std::uint8_t> body) {
  return PacketBuilder().AddUInt32(index).AddBytes(body).Take();
}

Animation AnimationFromJson(const nlohmann::json& value) { return AnimationFromJson(value, 0); }

// Each fallback is the member's own default, so the struct stays the one place where defaults are
// set. Members with unknown names are ignored, which means a misspelt one leaves its default in
// force without an error.
Player PlayerFromJson(const nlohmann::json& value) {
  RequireObject(value, "player");
  Player p;
  p.index = RequiredIndex(value);
  p.x = Float(value, "x", p.x);
  p.z = Float(value, "z", p.z);
  p.direction = Float(value, "direction", p.direction);
  p.health = Integer<std::uint8_t>(value, "health", p.health);
  p.level = Integer<std::int16_t>(value, "level", p.level);
  p.appear = Integer<std::uint8_t>(value, "appear", p.appear);
  if (const nlohmann::json* c = Member(value, "class")) p.classData = ClassFromJson(*c);
  p.pkLevel = Integer<std::uint8_t>(value, "pk_level", p.pkLevel);
  p.name = Text(value, "name");
  p.speed = Float(value, "speed", p.speed);
  p.useColour = Integer<std::uint8_t>(value, "use_colour", p.useColour);
  p.colourA = Text(value, "colour_a");
  p.colourB = Text(value, "colour_b");
  // These fallbacks are the looping states the record was created with.
  p.idle = AnimationOr(value, "idle", p.idle);
  p.walk = AnimationOr(value, "walk", p.walk);
  return p;
}

Creature CreatureFromJson(const nlohmann::json& value) {
  RequireObject(value, "creature");
  Creature c;
  c.index = RequiredIndex(value);
  c.x = Float(value, "x", c.x);
  c.z = Float(value, "z", c.z);
  c.direction = Float(value, "direction", c.direction);
  c.health = Integer<std::uint8_t>(value, "health", c.health);
  c.level = Integer<std::int32_t>(value, "level", c.level);
  c.id = Integer<std::uint16_t>(value, "id", c.id);
  c.version = Integer<std::uint8_t>(value, "version", c.version);
  c.speed = Float(value, "speed", c.speed);
  c.type = Integer<std::uint8_t>(value, "type", c.type);
  // Kept apart from the ids of the parts below; AllFlags joins them when the body is built, so
  // listing a part's id here as well does no harm.
  c.flags = FlagIds(value);
  c.initialPosition = OptionalVector(value, "initial_position");
  c.playerSkeleton = Bool(value, "player_skeleton", false);
  c.scale = OptionalFloat(value, "scale");
  c.blockCoordinate = Bool(value, "block_coordinate", false);
  // Stored as an optional because master 0 is a given value too and must still set the summoned
  // flag.
  if (const nlohmann::json* m = Member(value, "master")) c.master = Integer<std::uint32_t>(*m, "master");
  c.elite = Bool(value, "elite", false);
  if (const nlohmann::json* v = Member(value, "collider")) {
    if (!v->is_object()) throw Wrong("collider", "must be an object");
    // An empty object is enough to give the creature a collider, made of the defaults. Each member
    // is checked even if the chosen type does not send it, so a malformed size fails for a sphere
    // too.
    Collider k;
    k.type = Integer<std::uint8_t>(*v, "type", k.type);
    if (const nlohmann::json* centre = Member(*v, "centre")) k.centre = Vector(*centre, "centre");
    k.direction = Integer<std::int32_t>(*v, "direction", k.direction);
    k.radius = Float(*v, "radius", k.radius);
    k.height = Float(*v, "height", k.height);
    if (const nlohmann::json* size = Member(*v, "size")) k.size = Vector(*size, "size");
    c.collider = k;
  }
  c.idle = AnimationOr(value, "idle", c.idle);
  c.walk = AnimationOr(value, "walk", c.walk);
  c.name = Text(value, "name");
  c.nameColour = Text(value, "name_colour");
  c.shadow = Bool(value, "shadow", c.shadow);
  return c;
}

Remove RemoveFromJson(const nlohmann::json& value) {
  RequireObject(value, "removal");
  Remove r;
  r.index = RequiredIndex(value);
  r.kind = Integer<std::uint8_t>(value, "kind", r.kind);
  return r;
}

// Position, kind and extra are read and checked whatever "visible" says, although Body sends them
// only for a visible corpse.
Corpse CorpseFromJson(const nlohmann::json& value) {
  RequireObject(value, "corpse");
  Corpse c;
  c.index = RequiredIndex(value);
  c.visible = Bool(value, "visible", c.visible);
  c.kind = Integer<std::uint8_t>(value, "kind", c.kind);
  c.x = Float(value, "x", c.x);
  c.z = Float(value, "z", c.z);
  c.extra = Float(value, "extra", c.extra);
  return c;
}

}  // namespace bodies

// Works in stages: choose the single source of the body, check the delay, build the bytes, then
// settle the code. The body is built once, so changing the record kept in the entry afterwards
// does not change what is in body.
SendEntry SendEntryFromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw std::invalid_argument("an entry must be an object");
  SendEntry entry;
  const char* records[] = {"player", "creature", "remove", "corpse", "target"};
  const char* record = nullptr;
  for (const char* name : records) {
    // Presence alone counts here, unlike in Member: {"player": null} selects the player record and
    // then fails as not an object, instead of being skipped.
    if (!value.contains(name)) continue;
    if (record) throw std::invalid_argument(std::string("an entry takes one of \"") + record + "\" and \"" + name + "\"");
    record = name;
  }
  if (record && value.contains("body")) throw std::invalid_argument(std::string("an entry takes \"") + record + "\" or \"body\"");
  // From here on, either a record or "body" is known to exist. The lookups by key below rely on
  // this, since indexing a const object with a missing key is undefined. A null body counts as
  // present and gives an empty one.
  if (!record && !value.contains("body")) throw std::invalid_argument("an entry needs a body or a unit record");
  if (const nlohmann::json* delay = bodies::Member(value, "delay")) {
    // A delay that is not a number becomes -1, so the range test below rejects it with the same
    // message.
    entry.delay = delay->is_number() ? delay->get<double>() : -1.0;
    // A day bounds a run that waits on purpose.
    if (!std::isfinite(entry.delay) || entry.delay < 0 || entry.delay > 86400)
      throw std::invalid_argument("\"delay\" must be seconds from 0 to 86400");
  }
  const nlohmann::json* code = bodies::Member(value, "code");
  // A record brings its own code, but raw bytes do not say which packet they are.
  if (!record && !code) throw std::invalid_argument("an entry with a body needs a code");
  // An empty name stands for the raw body and leads to the last branch.
  const std::string name = record ? record : "";
  try {
    if (name == "player") {
      entry.player = bodies::PlayerFromJson(value["player"]);
      entry.code = UnitCode::VIEWPORT_PLAYER;
      entry.body = entry.player->Body();
    } else if (name == "creature") {
      entry.creature = bodies::CreatureFromJson(value["creature"]);
      entry.code = UnitCode::VIEWPORT_CREATURE;
      entry.body = entry.creature->Body();
    } else if (name == "remove") {
      entry.remove = bodies::RemoveFromJson(value["remove"]);
      entry.code = UnitCode::VIEWPORT_REMOVE;
      entry.body = entry.remove->Body();
    } else if (name == "corpse") {
      entry.corpse = bodies::CorpseFromJson(value["corpse"]);
      entry.code = UnitCode::CORPSE_VIEWPORT;
      entry.body = entry.corpse->Body();
    } else if (name == "target") {
      entry.code = UnitCode::SELECT_TARGET;
      entry.body = bodies::SelectTarget(bodies::Integer<std::uint32_t>(value["target"], "target"));
    } else {
      entry.body = BodyFromJson(value["body"]);
      // The unit is looked up only for a raw body; beside a record it is ignored. Unit 7 with an
      // empty body gives 07 00 00 00.
      if (const nlohmann::json* unit = bodies::Member(value, "unit"))
        entry.body = bodies::UnitPacket(bodies::Integer<std::uint32_t>(*unit, "unit"), entry.body);
    }
  } catch (const std::invalid_argument& e) {
    // Puts the record's name in front, so messages can read "player: "index" is missing".
    throw std::invalid_argument((name.empty() ? std::string("body") : name) + ": " + e.what());
  }
  // Applied last, so that a given code overrides the one the record chose. A null code leaves the
  // record's own in place.
  if (code) entry.code = bodies::Integer<std::uint16_t>(*code, "code");
  return entry;
}

}  // namespace loopback
