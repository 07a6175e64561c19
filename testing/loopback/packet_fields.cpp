/*
 * Decodes packet bodies into named JSON values, prints those values with secret texts hidden, and
 * builds bodies for the servers to send. DecodePacketFields first asks IsKnown about the code,
 * then hands a FieldReader to one of four decoders, chosen by link and sender. The decoders read
 * in wire order, and the reader's destructor notes whether the body was short or had bytes left.
 * Builders and decoders describe the same layouts separately, so a change to one needs the same
 * change in the other.
 */
#include "testing/loopback/packet_fields.h"

#include <algorithm>

#include "testing/loopback/packet_io.h"
#include "testing/loopback/unit_packets.h"

namespace loopback {

namespace {

// Reads one body front to back and stores each value under its name. It writes into the caller's
// PacketFields through a reference, so that object must outlive the reader. Names must differ
// within a packet, as a second value under the same name replaces the first.
class FieldReader {
 public:
  FieldReader(std::span<const std::uint8_t> body, PacketFields& fields) : _reader(body), _fields(fields) {
    _fields.known = true;
  }
  // Shortage and leftovers are known only after the last read, so they are noted here. Until the
  // reader is destroyed, truncated and trailingBytes are not set.
  ~FieldReader() {
    _fields.truncated = _reader.Truncated();
    _fields.trailingBytes = _reader.Remaining();
  }

  void U8(const char* name) { _fields.values[name] = _reader.GetUInt8(); }
  bool Bool(const char* name) {
    bool v = _reader.GetBool();
    _fields.values[name] = v;
    return v;
  }
  std::uint8_t Status(const char* name) {
    auto v = _reader.GetUInt8();
    _fields.values[name] = v;
    return v;
  }
  void U16(const char* name) { _fields.values[name] = _reader.GetUInt16(); }
  void U32(const char* name) { _fields.values[name] = _reader.GetUInt32(); }
  // Stores the count as sent and returns it for Points, so the record shows it even when the body
  // holds fewer points.
  std::uint32_t Count(const char* name) {
    const std::uint32_t v = _reader.GetUInt32();
    _fields.values[name] = v;
    return v;
  }
  // Ground points (x, z) as a list, up to the count or the body's end.
  void Points(const char* name, std::uint32_t count) {
    auto list = nlohmann::ordered_json::array();
    // A point takes 8 bytes, two floats. A count of 5 with 20 bytes left gives two points and
    // leaves 4 bytes for the reads that follow. The check on the remaining bytes also keeps a huge
    // count from growing the list beyond what the body holds.
    for (std::uint32_t i = 0; i < count && _reader.Remaining() >= 8; ++i) {
      const float x = _reader.GetFloat();
      list.push_back({x, _reader.GetFloat()});
    }
    _fields.values[name] = std::move(list);
  }
  void I64(const char* name) { _fields.values[name] = _reader.GetInt64(); }
  void F32(const char* name) { _fields.values[name] = _reader.GetFloat(); }
  // A secret value is still stored in full, so callers can compare it; only its name is noted, and
  // PacketFields::Describe does the hiding.
  void Str(const char* name, bool secret = false) {
    _fields.values[name] = _reader.GetString();
    if (secret) _fields.secret.emplace_back(name);
  }
  // Lets Complete accept leftover bytes, for layouts that name only the leading fields.
  void Partial() { _fields.partial = true; }

 private:
  PacketReader _reader;
  PacketFields& _fields;
};

void DecodeConnectFromClient(std::uint16_t code, FieldReader& f) {
  switch (code) {
    case ConnectCode::CONNECT_SUCCESS: {
      const auto& names = ClientInformationFieldNames();
      for (std::size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        // Types go by position, counted from 1: 10 is reserved_byte, and 1, 15, 21, 25 and 26 are
        // build_version, platform_version_code, ui_version, current_scene and reserved_uint. All
        // others are strings. A name inserted in the list moves every later position, so these
        // numbers must move with it.
        switch (i + 1) {
          case 1: case 15: case 21: case 25: case 26: f.U32(name); break;
          case 10: f.U8(name); break;
          default: f.Str(name); break;
        }
      }
      break;
    }
    case ConnectCode::UPDATE_DATA: break;  // the request is empty
    case ConnectCode::DEEPLINK_METRICS_LOGIN: f.Str("address"); break;
    case ConnectCode::EXCEPTION:
      f.Str("exception");
      f.Str("data");
      break;
    case ConnectCode::DEEPLINK_METRICS_REFERRER:
      f.Str("query");
      f.Str("install_time");
      f.I64("install_time_stamp");
      f.Str("click_time");
      f.I64("click_time_stamp");
      f.Str("referrer");
      break;
    case ConnectCode::LANGUAGE: f.Str("language"); break;
    case ConnectCode::BUNDLE_DATA: f.Str("bundle_id"); break;
    // Page events carry whatever the page sends, logins included.
    case ConnectCode::UI_EVENT: f.Str("text", true); break;
    default: break;
  }
}

void DecodeConnectFromServer(std::uint16_t code, FieldReader& f) {
  switch (code) {
    case ConnectCode::CONNECT_SUCCESS: f.Partial(); break;  // the client does not read it
    case ConnectCode::UPDATE_DATA:
      // Only status 1 has a known layout, the one UpdateDataNewVersion builds. With another status
      // the rest is left unread and the record marked partial.
      if (f.Status("status") == 1) {
        f.Str("ignored");
        f.Str("message");
        f.Str("caption");
        f.Str("address");
      } else {
        f.Partial();
      }
      break;
    case ConnectCode::LOGIN:
      f.U32("account_id");
      f.Str("account_data", true);
      f.Str("token", true);
      // The last string is on the wire only when the flag is true; reading it regardless would run
      // past the end of a reply without one.
      if (f.Bool("auto_login")) f.Str("auto_login_data", true);
      break;
    case ConnectCode::DEEPLINK_METRICS_LOGIN:
    case ConnectCode::DEEPLINK_METRICS_REFERRER:
      f.Bool("status");
      f.Bool("open_shop");
      f.Str("coupon");
      break;
    // No fields are read, so any bytes in the body count as trailing and Complete returns false.
    case ConnectCode::IN_APP_UPDATE: break;
    case ConnectCode::BUNDLE_DATA:
      f.U8("status");
      f.Str("base_address");
      f.Str("bundle_id");
      f.U32("size");
      f.Str("hash");
      break;
    case ConnectCode::UI_EVENT:
      f.Str("event_name");
      f.Str("event_data");
      break;
    default: break;
  }
}

void DecodeGameFromClient(std::uint16_t code, FieldReader& f) {
  switch (code) {
    case GameCode::CONNECT_SUCCESS_TMP:
      f.U32("build_version");
      f.Str("platform");
      f.Str("version");
      f.U8("normal_connection");
      break;
    case GameCode::LOGIN:
      f.Str("account_data", true);
      f.Str("token", true);
      break;
    case GameCode::CHANNEL_MOVE_AUTH:
      f.U32("account_id");
      f.Str("token", true);
      break;
    case GameCode::PING: f.F32("game_time"); break;
    case GameCode::CLIENT_READY:
    case GameCode::PAGE_RELOAD:
      break;
    case GameCode::FOCUS: f.U8("focused"); break;
    case GameCode::PAUSE: f.U8("paused"); break;
    case GameCode::UI_EVENT: f.Str("text", true); break;
    case GameCode::LANGUAGE: f.Str("language"); break;
    case UnitCode::ACTION:
      f.U32("own_index");
      f.U16("action");
      f.F32("direction");
      f.U32("target");
      break;
    case UnitCode::WORLD_LOADED: break;
    // The state decides the middle of the packet: 1 and 3 carry one point, 2 a counted list, any
    // other value nothing. The clock follows in each case, so a wrong branch would misread it too.
    case UnitCode::WALK: {
      f.I64("map_stamp");
      f.U32("move_serial");
      f.F32("speed");
      f.U8("zero");
      f.F32("frame_time");
      const std::uint8_t state = f.Status("state");
      if (state == 1 || state == 3) {
        f.F32("x");
        f.F32("z");
      } else if (state == 2) {
        // The argument is evaluated before Points runs, so the count is read ahead of the points,
        // as the wire has it.
        f.Points("points", f.Count("count"));
      }
      f.I64("clock");
      break;
    }
    case UnitCode::ATTACK:
      f.U32("own_index");
      f.U32("target");
      f.Bool("skill");
      f.U16("skill_id");
      f.F32("x");
      f.F32("z");
      f.F32("direction");
      f.F32("game_time");
      f.U8("zero_a");
      f.U8("zero_b");
      f.F32("frame_time");
      f.F32("zero_c");
      f.I64("clock");
      break;
    default: break;
  }
}

void DecodeGameFromServer(std::uint16_t code, FieldReader& f) {
  switch (code) {
    case GameCode::CONNECT_SUCCESS:
      // The index and seed follow only status 1, matching Greeting::Body.
      if (f.Status("status") == 1) {
        f.U32("own_index");
        f.I64("clock_seed");
      }
      break;
    case GameCode::LOGIN: f.Bool("accepted"); break;
    case GameCode::CHANNEL_MOVE_AUTH: f.U8("status"); break;
    case GameCode::CLIENT_SEED: f.I64("clock_seed"); break;
    case GameCode::ITEM_DEFINES:
      f.U8("max_level");
      f.Bool("ignored");
      f.Bool("mount_on_safe_zone");
      break;
    case GameCode::CHANNEL_MOVE_DATA:
      f.Str("address");
      f.U16("port");
      f.Str("token", true);
      break;
    case GameCode::UI_EVENT:
      f.Str("event_name");
      f.Str("event_data");
      break;
    // Unit records: where they stand, not what they are called.
    case UnitCode::VIEWPORT_PLAYER:
    case UnitCode::VIEWPORT_CREATURE:
      f.U32("index");
      f.F32("x");
      f.F32("z");
      // The rest of the record stays unread and is still counted in trailingBytes.
      f.Partial();
      break;
    case UnitCode::VIEWPORT_REMOVE:
      f.U8("kind");
      f.U32("index");
      break;
    case UnitCode::CORPSE_VIEWPORT:
      f.U32("index");
      // Kind and position are present only for a visible corpse; otherwise the packet ends at the
      // flag.
      if (f.Bool("visible")) {
        f.U8("kind");
        f.F32("x");
        f.F32("z");
        f.F32("extra");
      }
      break;
    case UnitCode::SELECT_TARGET: f.U32("target"); break;
    default: break;
  }
}

// The same number can mean different packets: 1 is UPDATE_DATA on the connect link and LOGIN on
// the game link, hence a table for each link and sender. Keep the tables in step with the
// decoders. A code with a case but no entry here is never decoded, while an entry without a case
// reaches the default branch and counts as known with its whole body trailing.
bool IsKnown(Link link, Sender sender, std::uint16_t code) {
  static const std::vector<std::uint16_t> connectFromClient{1, 9, 13, 14, 24, 27, 37, 100};
  static const std::vector<std::uint16_t> connectFromServer{1, 2, 9, 14, 19, 27, 37, 100};
  static const std::vector<std::uint16_t> gameFromClient{1, 6, 29, 31, 32, 40, 50, 51, 75, 188, 189, 331, 399, 1000};
  static const std::vector<std::uint16_t> gameFromServer{0, 1, 11, 25, 26, 28, 188, 330, 331, 338, 530, 549};
  const auto& table = link == Link::Connect ? (sender == Sender::Client ? connectFromClient : connectFromServer)
                                            : (sender == Sender::Client ? gameFromClient : gameFromServer);
  return std::find(table.begin(), table.end(), code) != table.end();
}

// Gives the size and, for a JSON object, its top-level keys without their values: {"a":1,"b":2}
// becomes <hidden, 13 bytes, keys a,b>.
std::string HiddenText(const std::string& text) {
  std::string shown = "<hidden, " + std::to_string(text.size()) + " bytes";
  // The top-level keys of a JSON object tell which event it was without
  // showing what it carried.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  // Parsing was told not to throw, so text that is not JSON gives a discarded value, which is no
  // object, and only the size is shown.
  if (parsed.is_object() && !parsed.empty()) {
    shown += ", keys";
    char sep = ' ';
    for (const auto& item : parsed.items()) {
      shown += sep;
      shown += item.key();
      sep = ',';
    }
  }
  return shown + ">";
}

}  // namespace

// The order is the wire order, and DecodeConnectFromClient picks each field's type by its place
// here.
const std::vector<std::string>& ClientInformationFieldNames() {
  static const std::vector<std::string> names{
      "build_version",        "platform",
      "device_id",            "device_name",
      "device_model",         "device_type",
      "language",             "window_name",
      "process_name",         "reserved_byte",
      "region",               "user_data",
      "application_id",       "platform_version",
      "platform_version_code", "server_select_tenant",
      "running_platform",     "sandbox_type",
      "install_mode",         "version",
      "ui_version",           "graphics_device_type",
      "graphics_device_version", "graphics_device_name",
      "current_scene",        "reserved_uint"};
  return names;
}

PacketFields DecodePacketFields(Link link, Sender sender, std::uint16_t code, std::span<const std::uint8_t> body) {
  PacketFields fields;
  if (!IsKnown(link, sender, code)) {
    // For an unknown code known stays false and the whole body counts as trailing.
    fields.trailingBytes = body.size();
    return fields;
  }
  {
    // The inner block ends the reader's life before the return, so its destructor has filled in
    // truncated and trailingBytes by the time fields is handed back.
    FieldReader reader(body, fields);
    if (link == Link::Connect)
      sender == Sender::Client ? DecodeConnectFromClient(code, reader) : DecodeConnectFromServer(code, reader);
    else
      sender == Sender::Client ? DecodeGameFromClient(code, reader) : DecodeGameFromServer(code, reader);
  }
  return fields;
}

std::string PacketFields::Describe() const {
  if (secret.empty()) return DumpJson(values);
  // The hiding is done on a copy; the record keeps its real values. Without secrets no copy is
  // made.
  nlohmann::ordered_json shown = values;
  for (const auto& name : secret) {
    auto it = shown.find(name);
    if (it != shown.end() && it->is_string()) *it = HiddenText(it->get<std::string>());
  }
  return DumpJson(shown);
}

std::string PacketFields::Text(std::string_view name) const {
  auto it = values.find(name);
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t PacketFields::Integer(std::string_view name) const {
  auto it = values.find(name);
  if (it == values.end()) return 0;
  // The library does not count a boolean as a number, so it is handled first: a flag reads as 1 or
  // 0. A float such as 0.5 gives 0 below, not a rounded value.
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Takes integers and floats alike, but a boolean gives 0.0 here, unlike in Integer.
double PacketFields::Number(std::string_view name) const {
  auto it = values.find(name);
  return it != values.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool PacketFields::Has(std::string_view name) const { return values.find(name) != values.end(); }

std::string DumpJson(const nlohmann::ordered_json& value) {
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the library's default
  // would throw. The indent of -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace bodies {

// An absent autoLoginData writes a false flag and nothing more. A present but empty one writes
// true and an empty string, so the two cases stay distinct for the reader.
Bytes ConnectLoginReply(std::uint32_t accountId, std::string_view accountData, std::string_view token,
                        std::optional<std::string> autoLoginData) {
  PacketBuilder b;
  b.AddUInt32(accountId).AddString(accountData).AddString(token).AddBool(autoLoginData.has_value());
  if (autoLoginData) b.AddString(*autoLoginData);
  return b.Take();
}

Bytes BundleAnnouncement(std::uint8_t status, std::string_view baseAddress, std::string_view bundleId,
                         std::uint32_t size, std::string_view hash) {
  return PacketBuilder().AddUInt8(status).AddString(baseAddress).AddString(bundleId).AddUInt32(size).AddString(hash).Take();
}

Bytes UpdateDataNewVersion(std::string_view message, std::string_view caption, std::string_view address) {
  // The string after the status fills the field the decoder names ignored. It has to be there, or
  // message, caption and address would each be read one place early.
  return PacketBuilder().AddUInt8(1).AddString("").AddString(message).AddString(caption).AddString(address).Take();
}

Bytes DeepLinkReply(bool status, bool openShop, std::string_view coupon) {
  return PacketBuilder().AddBool(status).AddBool(openShop).AddString(coupon).Take();
}

// Both links use this layout, so one builder serves both; the caller picks the code that fits the
// link.
Bytes UiEvent(std::string_view eventName, std::string_view eventData) {
  return PacketBuilder().AddString(eventName).AddString(eventData).Take();
}

Bytes Greeting::Body() const {
  PacketBuilder b;
  b.AddUInt8(status);
  // With any other status the body is the status alone, and ownIndex and clockSeed are not sent.
  if (status == 1) b.AddUInt32(ownIndex).AddInt64(clockSeed);
  return b.Take();
}

Bytes GameLoginReply(bool accepted) { return PacketBuilder().AddBool(accepted).Take(); }

Bytes ChannelMoveAuthReply(std::uint8_t status) { return PacketBuilder().AddUInt8(status).Take(); }

Bytes ChannelMoveData(std::string_view address, std::uint16_t port, std::string_view token) {
  return PacketBuilder().AddString(address).AddUInt16(port).AddString(token).Take();
}

// Carries a seed as the greeting does, under the same decoded name clock_seed, but with no status
// before it.
Bytes ClientSeed(std::int64_t seed) { return PacketBuilder().AddInt64(seed).Take(); }

}  // namespace bodies

}  // namespace loopback
