/*
 * Fills and stacks the floating plate of a world object. The setters write straight into the wired
 * text, mesh and sprite parts, while LateUpdate does the work that depends on time and place:
 * stacking, following the object's height and closing the bubble. Guild and team share one label
 * and one emblem, and _isTeam decides which of them may write there. Name and title are stored, so
 * a change to either can rebuild the shown text from both.
 */
#include "units/name3d.h"

#include <cctype>
#include <cstddef>

#include "core/report/logger.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "engine/time/time.h"
#include "units/world_object.h"
#include "units/world_object_collider.h"
#include "units/world_object_type.h"
#include "units/world_unit.h"
#include "world/guild_manager.h"
#include "world/vzn_character_world.h"
#include "world/world_manager.h"

namespace {

int NoMount(const WorldUnit&) { return -1; }
Name3D::MountTypeSource g_mountType = &NoMount;

bool IsElement(std::uint8_t value) { return value >= 1 && value <= 5; }

void SetShown(engine::Component* part, bool shown) {
  if (part) part->GetGameObject()->SetActive(shown);
}
bool IsShown(const engine::Component* part) { return part && part->GetGameObject()->ActiveSelf(); }

void PlaceAt(engine::Component* part, float height) {
  part->GetTransform()->SetLocalPosition(glm::vec3(0.0f, height, 0.0f));
}

}  // namespace

// A null source falls back to NoMount because FollowHeight calls the pointer without checking it.
void Name3D::SetMountTypeSource(MountTypeSource source) { g_mountType = source ? source : &NoMount; }

// ---- title format ---------------------------------------------------------

bool Name3D::FormatTitle(std::string_view title, std::string_view name, std::string& out) {
  // The result grows in a local text and is moved to `out` only at the end, so a refusal halfway
  // leaves nothing partial behind.
  std::string text;
  text.reserve(title.size() + name.size());
  const std::size_t n = title.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = title[i];
    // Outside a placeholder a closing brace counts only when doubled: "a}}b" gives "a}b", while
    // "a}b" is refused.
    if (c == '}') {
      if (i + 1 < n && title[i + 1] == '}') {
        text += '}';
        i += 2;
        continue;
      }
      return false;
    }
    if (c != '{') {
      text += c;
      ++i;
      continue;
    }
    if (i + 1 < n && title[i + 1] == '{') {
      text += '{';
      i += 2;
      continue;
    }
    // A placeholder: index, optional ",alignment", optional ":format".
    ++i;
    std::size_t start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(title[i]))) ++i;
    // An index needs at least one digit, so "{}" and "{name}" are refused.
    if (i == start) return false;
    // Only argument 0 exists: "0", "00" and the like name it, anything else is out of range.
    for (std::size_t k = start; k < i; ++k) {
      if (title[k] != '0') return false;
    }
    while (i < n && title[i] == ' ') ++i;
    int alignment = 0;
    if (i < n && title[i] == ',') {
      ++i;
      while (i < n && title[i] == ' ') ++i;
      bool left = false;
      if (i < n && title[i] == '-') {
        left = true;
        ++i;
      }
      start = i;
      while (i < n && std::isdigit(static_cast<unsigned char>(title[i]))) {
        alignment = alignment * 10 + (title[i] - '0');
        // Checked after each digit, so the value cannot pass 2569 (256 * 10 + 9) before the loop
        // stops, and a long run of digits never overflows the int.
        if (alignment > MAX_ALIGNMENT) return false;
        ++i;
      }
      // A comma must be followed by a number: "{0,}" and "{0,-}" are refused.
      if (i == start) return false;
      while (i < n && title[i] == ' ') ++i;
      if (left) alignment = -alignment;
    }
    if (i < n && title[i] == ':') {
      // A text argument ignores its format; braces inside it must still pair up.
      ++i;
      // Skips the format up to its single closing brace and leaves `i` on it for the check below.
      // In "{0:a}}b}" the doubled brace is stepped over and the last one ends the placeholder.
      for (;;) {
        if (i >= n) return false;
        if (title[i] == '}') {
          if (i + 1 < n && title[i + 1] == '}') {
            i += 2;
            continue;
          }
          break;
        }
        if (title[i] == '{') {
          if (i + 1 < n && title[i + 1] == '{') {
            i += 2;
            continue;
          }
          return false;
        }
        ++i;
      }
    }
    // Refuses a title that ends too early, such as "{0", and stray characters after the index, as
    // in "{0x}".
    if (i >= n || title[i] != '}') return false;
    ++i;
    // A positive alignment pads on the left, a negative one on the right. "[{0,-6}]" with "Bob"
    // has width 6 and pad 3, so the name is followed by three spaces before the bracket. A name
    // longer than the width is never cut.
    const std::size_t width = static_cast<std::size_t>(alignment < 0 ? -alignment : alignment);
    const std::size_t pad = width > name.size() ? width - name.size() : 0;
    if (alignment > 0) text.append(pad, ' ');
    text += name;
    if (alignment < 0) text.append(pad, ' ');
  }
  out = std::move(text);
  return true;
}

// ---- name -----------------------------------------------------------------

void Name3D::SetName(std::string name) {
  _name = std::move(name);
  UpdateName();
}

void Name3D::SetTitle(std::string title) {
  _title = std::move(title);
  UpdateName();
}

void Name3D::UpdateName() {
  engine::WorldText* text = NameText.Get();
  if (!text) return;
  try {
    // An empty name blanks the text whatever the title is; otherwise "Sir {0}" would show as "Sir
    // ".
    if (_name.empty()) {
      text->SetText(std::string());
      return;
    }
    if (_title.empty()) {
      text->SetText(_name);
      return;
    }
    std::string formatted;
    if (!FormatTitle(_title, _name, formatted)) {
      // The title came from the server: its length is reported, never its text.
      Logger::LogException("Name3D: the title is not a format text", true,
                           "title of " + std::to_string(_title.size()) + " bytes");
      text->SetText(_name);
      return;
    }
    text->SetText(std::move(formatted));
  } catch (const std::exception& error) {
    Logger::LogException(error, true);
  }
}

void Name3D::SetNameColor(std::pair<engine::Color, engine::Color> colors) {
  engine::WorldText* text = NameText.Get();
  if (!text) return;
  text->SetVertexGradientEnabled(true);
  text->SetVertexGradient({colors.first, colors.first, colors.second, colors.second});
}

// ---- what shows -------------------------------------------------------------

void Name3D::SetDisplayName(bool display) {
  // Visibility is settled at this call. SetName changes the text but not the active state, so a
  // name that arrives after this ran with an empty one needs another call to show.
  SetShown(NameText.Get(), display && !_name.empty());
  UpdateContent();
}

void Name3D::SetDisplayGuild(bool display) {
  SetShown(GuildText.Get(), display);
  SetShown(GuildEmblem.Get(), display);
  UpdateContent();
}

void Name3D::SetDisplayHP(bool display) {
  SetShown(HPFill.Get(), display);
  UpdateContent();
}

// Hidden parts add no height, so the ones above them move down. With a bar at local y 0.1 and
// scale 0.2, the name sits at 0.3; a name 0.5 high puts the guild at 0.8, and a guild 0.4 high
// puts the bubble at 1.2. The bar itself is not moved.
void Name3D::UpdateContent() {
  float height = 0.0f;
  if (IsShown(HPFill.Get())) {
    const engine::Transform* hp = HPFill->GetTransform();
    height = hp->LocalScale().y + hp->LocalPosition().y;
  }
  if (engine::WorldText* name = NameText.Get(); IsShown(name)) {
    PlaceAt(name, height);
    height += name->RectSize().y;
  }
  if (engine::WorldText* guild = GuildText.Get(); IsShown(guild)) {
    PlaceAt(guild, height);
    height += guild->RectSize().y;
  }
  // Placed even while hidden, so the bubble is already at the right height when SetDialog opens
  // it.
  if (engine::Transform* box = DialogBox.Get()) box->SetLocalPosition(glm::vec3(0.0f, height, 0.0f));
}

engine::Transform* Name3D::NameRectTransform() const { return NameText ? NameText->GetTransform() : nullptr; }
engine::Transform* Name3D::GuildRectTransform() const { return GuildText ? GuildText->GetTransform() : nullptr; }
engine::Transform* Name3D::HPTransform() const { return HPFill ? HPFill->GetTransform() : nullptr; }

// ---- guild or team --------------------------------------------------------

void Name3D::SetGuildText(std::string text) {
  if (engine::WorldText* guild = GuildText.Get()) guild->SetText(std::move(text));
}

void Name3D::SetGuild(const GuildInfo* info, std::string alliance) {
  // A guild update during team mode is dropped, not stored. After SetTeam ends that mode the label
  // stays hidden, and guild and colour both have to be set again.
  if (_isTeam) return;
  if (info) {
    // Built by concatenation: guild and alliance names are server text, never a format.
    SetGuildText(alliance.empty() ? "<" + info->Name + ">" : "<" + info->Name + " - " + alliance + ">");
    if (auto material = GuildMaterial()) material->SetTexture(BASE_MAP, info->EmblemTexture);
  } else {
    SetGuildText(std::string());
  }
  SetDisplayGuild(info != nullptr);
}

void Name3D::SetGuildColor(engine::Color color) {
  if (_isTeam) return;
  if (engine::WorldText* guild = GuildText.Get()) guild->SetColor(color);
}

void Name3D::SetTeam(engine::Color teamColor, const std::string& teamName, const ::GuildEmblem* teamEmblem) {
  if (teamName.empty()) {
    // Without this check an empty team name for a unit that has no team would wipe its guild
    // label.
    if (!_isTeam) return;
    _isTeam = false;
    SetGuildText(std::string());
    SetDisplayGuild(false);
    return;
  }
  _isTeam = true;
  SetGuildText("<" + teamName + ">");
  // Set directly on the text, since SetGuildColor does nothing once _isTeam is true.
  if (engine::WorldText* guild = GuildText.Get()) guild->SetColor(teamColor);
  if (auto material = GuildMaterial()) {
    std::shared_ptr<engine::Texture2D> texture;
    if (teamEmblem) {
      try {
        texture = GuildInfo::CreateEmblemTexture(*teamEmblem);
      } catch (const std::exception& error) {
        Logger::LogException(error, true);
      }
    }
    // The texture is set even when it is null, so that an emblem shown earlier does not stay
    // beside the new team name.
    material->SetTexture(BASE_MAP, texture);
  }
  SetDisplayGuild(true);
}

// ---- health and element -----------------------------------------------------

std::shared_ptr<engine::Material> Name3D::HPMaterial() {
  // Fetched on first use and then kept, so later calls write to the same material. The result is
  // null while the renderer is missing, which callers check; the guild and elemental versions work
  // alike.
  if (!_hpMaterial && HPFill) _hpMaterial = HPFill->Material();
  return _hpMaterial;
}
std::shared_ptr<engine::Material> Name3D::GuildMaterial() {
  if (!_guildMaterial && GuildEmblem) _guildMaterial = GuildEmblem->Material();
  return _guildMaterial;
}
std::shared_ptr<engine::Material> Name3D::ElementalMaterial() {
  if (!_elementalMaterial && ElementalAttribute) _elementalMaterial = ElementalAttribute->Material();
  return _elementalMaterial;
}

void Name3D::SetHP(std::uint8_t value) {
  // The shader value is a fraction: 75 percent becomes 0.75.
  if (auto material = HPMaterial()) material->SetFloat(FILL_RATE, static_cast<float>(value) / 100.0f);
}

void Name3D::SetElementalAttribute(std::uint8_t value) {
  if (!IsElement(value)) {
    SetShown(ElementalAttribute.Get(), false);
    return;
  }
  SetShown(ElementalAttribute.Get(), true);
  if (auto material = ElementalMaterial()) {
    // Elements 1 to 5 select textures 0 to 4.
    material->SetTexture(BASE_MAP, VZN_CharacterWorld::GetElementalAttributeTexture(value - 1));
  }
}

// ---- speech bubble ----------------------------------------------------------

void Name3D::SetDialog(std::string dialog, int duration, engine::Color color) {
  if (dialog.empty()) {
    CloseDialog();
    return;
  }
  if (engine::WorldText* text = DialogText.Get()) {
    text->SetText(std::move(dialog));
    text->SetColor(color);
  }
  if (engine::Transform* box = DialogBox.Get()) box->GetGameObject()->SetActive(true);
  // A new text in an open bubble restarts the clock. With a duration of 5 set at game time 100,
  // the first UpdateDialog at 105 or later closes it.
  _dialogTime = static_cast<float>(engine::Time::GameTime());
  _dialogDuration = static_cast<float>(duration);
  if (IsActiveAndEnabled()) {
    // Stops a resize still waiting from an earlier text, so that only one is pending. On an
    // inactive plate none is started and the background keeps its size.
    StopRoutine(_backgroundRoutine);
    _backgroundRoutine = StartRoutine([this] { return UpdateBackground(); });
  }
}

engine::Routine Name3D::UpdateBackground() {
  co_await engine::EndOfFrame();
  // Looked up after the wait, because a part may have gone since the routine started.
  engine::SpriteDisplay* sprite = DialogSprite.Get();
  engine::WorldText* text = DialogText.Get();
  if (sprite && text) sprite->SetSize(text->RenderedSize() + DialogPadding);
}

void Name3D::CloseDialog() {
  _dialogTime = 0.0f;
  if (engine::Transform* box = DialogBox.Get()) box->GetGameObject()->SetActive(false);
  if (engine::WorldText* text = DialogText.Get()) text->SetText(std::string());
}

bool Name3D::IsDialogShown() const {
  const engine::Transform* box = DialogBox.Get();
  return box && box->GetGameObject()->ActiveSelf();
}

void Name3D::UpdateDialog() {
  if (!IsDialogShown()) return;
  if (static_cast<float>(engine::Time::GameTime()) - _dialogTime >= _dialogDuration) CloseDialog();
}

// ---- quest marker -------------------------------------------------------------

void Name3D::SetQuestMarkerState(bool display, std::uint16_t /*id*/) {
  if (engine::SpriteDisplay* marker = _questMarkerRenderer.Get()) marker->SetEnabled(display);
}

// ---- life -------------------------------------------------------------------

void Name3D::OnEnable() {
  // Blanks what a previous use of the plate left showing. Only the visible name is cleared: _name
  // and _title keep their values, and the next UpdateName shows them again.
  SetGuild(nullptr, std::string());
  if (engine::WorldText* text = NameText.Get()) text->SetText(std::string());
  CloseDialog();
  SetQuestMarkerState(false, 0);
  SetHP(0);
  if (UICameraLook* look = CameraLook.Get()) look->SetEnabled(true);
}

void Name3D::OnDestroy() {
  _hpMaterial.reset();
  _guildMaterial.reset();
  _elementalMaterial.reset();
}

float Name3D::FollowHeight(const ObjectBase& object) const {
  // The object's top is a world height (the own unit's a fixed one); the
  // plate sits under the object.
  float top = object.GetHeight();
  if (!object.IsMe() && object.Collider) top -= object.GetTransform()->Position().y;
  const WorldUnit* unit = object.ToUnit();
  const bool wings = unit && unit->IsEquipment(WINGS_SLOT);
  // Objects other than players get only the wings offset. The larger PLAYER_OFFSET and the mount
  // and swim rules below are for players.
  if (object.Type != WorldObjectType::Player) return top + (wings ? UNIT_WINGS_OFFSET : 0.0f);
  float height = top + PLAYER_OFFSET;
  const int mount = unit ? g_mountType(*unit) : -1;
  // Mounts 1 to 4 take precedence over wings, and the offsets do not add up. With a top of 1.8, a
  // winged player stands at 1.8 + 2.3 + 0.2 = 4.3 on foot and at 1.8 + 2.3 + 0.3 = 4.4 on mount 2.
  // Mount 0 falls through to the wings and swim test.
  if (mount >= 1 && mount <= 4) {
    height += MOUNT_OFFSET;
  } else if (wings || WorldData::IsSwimZone()) {
    height += PLAYER_WINGS_OFFSET;
  }
  return height;
}

void Name3D::LateUpdate() {
  ObjectBase* object = ToFollow.Get();
  if (!object) {
    PoolManager::Despawn(GetGameObject());
    // The plate has been given back, so nothing below may touch it.
    return;
  }
  UpdateContent();
  engine::Transform* t = GetTransform();
  glm::vec3 p = t->LocalPosition();
  // Only y follows the object; x and z keep their local values.
  p.y = FollowHeight(*object);
  t->SetLocalPosition(p);
  UpdateDialog();
}
