#pragma once
// Name3D: the plate that floats over a world object. From the bottom up: a
// health bar, the name (with an optional title and a two-colour gradient),
// the guild or team label with its emblem, and a timed speech bubble; an
// elemental icon and a quest marker sit beside them. The plate turns to the
// camera through its UICameraLook.
//
// The world object takes a plate from its UIPool when it first gets a name,
// puts it under itself and sets ToFollow. Once a frame, after the per-frame
// updates, the plate stacks its parts, rises to the object's top (plus the
// player and wings offsets below) and closes a bubble whose time is up (game
// time). When ToFollow is gone the plate gives itself back to the pools'
// release call, which destroys it.
//
// Titles are composite format texts with the name as argument 0, formatted
// here without any printf-style call: "{0}" (with an optional alignment
// ",N" and a format ":..." that a text ignores) stands for the name, "{{"
// and "}}" are literal braces, everything else is literal. A title that is
// not such a text (another index, an unmatched brace, an alignment over
// MAX_ALIGNMENT) is reported without quoting it, and the plain name shows.
//
// Parts wired by the plate's template (any may be missing; the step that
// needs one is skipped): "NameText", "GuildText", "DialogText" (WorldText),
// "GuildEmblem", "HPFill", "ElementalAttribute" (MeshRenderer), "DialogBox"
// (Transform), "DialogSprite" (SpriteDisplay), "DialogPadding" ([x, y]),
// "_questMarkerRenderer" (SpriteDisplay), "CameraLook" (UICameraLook).
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <glm/vec2.hpp>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/presentation/color.h"
#include "engine/presentation/mesh_renderer.h"
#include "engine/presentation/widgets.h"
#include "engine/presentation/world_text.h"
#include "engine/time/routine.h"
#include "units/ui_camera_look.h"

class GuildInfo;
class GuildEmblem;
class ObjectBase;
class WorldUnit;

class Name3D : public engine::Component {
 public:
  static constexpr const char* FILL_RATE = "_FillRate";
  static constexpr const char* BASE_MAP = "_BaseMap";
  static constexpr int MAX_ALIGNMENT = 256;
  static constexpr float OWN_UNIT_HEIGHT = 2.5f;
  static constexpr float PLAYER_OFFSET = 2.3f;
  static constexpr float MOUNT_OFFSET = 0.3f;
  static constexpr float PLAYER_WINGS_OFFSET = 0.2f;
  static constexpr float UNIT_WINGS_OFFSET = 0.4f;
  static constexpr int WINGS_SLOT = 7;

  static void Describe(engine::TypeBuilder<Name3D>& type) {
    type.Field("NameText", &Name3D::NameText)
        .Field("GuildText", &Name3D::GuildText)
        .Field("DialogText", &Name3D::DialogText)
        .Field("GuildEmblem", &Name3D::GuildEmblem)
        .Field("HPFill", &Name3D::HPFill)
        .Field("ElementalAttribute", &Name3D::ElementalAttribute)
        .Field("DialogBox", &Name3D::DialogBox)
        .Field("DialogSprite", &Name3D::DialogSprite)
        .Field("DialogPadding", &Name3D::DialogPadding)
        .Field("_questMarkerRenderer", &Name3D::_questMarkerRenderer)
        .Field("CameraLook", &Name3D::CameraLook);
  }

  // The title with `name` as argument 0; false (and `out` untouched) when
  // the title is not a composite format text with argument 0 only.
  static bool FormatTitle(std::string_view title, std::string_view name, std::string& out);

  // The mount a unit rides, as a mount type number (-1 none, 0 common,
  // 1 to 4 the mounts that raise a player's plate). Units without mounts
  // answer -1; the mount code installs its own answer.
  using MountTypeSource = int (*)(const WorldUnit&);
  static void SetMountTypeSource(MountTypeSource source);

  // ---- name ----
  void SetName(std::string name);
  void SetTitle(std::string title);
  void UpdateName();
  // Upper and lower colour of the name's gradient.
  void SetNameColor(std::pair<engine::Color, engine::Color> colors);

  // ---- what shows ----
  // The name shows only when `display` is set and the name is not empty.
  void SetDisplayName(bool display);
  void SetDisplayGuild(bool display);
  void SetDisplayHP(bool display);
  // Stacks health, name, guild and bubble from height 0 upwards.
  void UpdateContent();

  // ---- guild or team ----
  // "<guild>" or "<guild - alliance>" with the guild's emblem; none clears
  // the label. Ignored while a team shows.
  void SetGuild(const GuildInfo* info, std::string alliance);
  void SetGuildColor(engine::Color color);
  // A name turns team mode on ("<name>" in `teamColor`, the team's emblem);
  // an empty name turns it off when it was on.
  void SetTeam(engine::Color teamColor, const std::string& teamName, const ::GuildEmblem* teamEmblem);
  bool IsTeam() const noexcept { return _isTeam; }

  // ---- health and element ----
  // Health in percent.
  void SetHP(std::uint8_t value);
  // Shows the element's icon for 1 to 5, hides it otherwise.
  void SetElementalAttribute(std::uint8_t value);

  // ---- speech bubble ----
  // An empty text closes the bubble; otherwise it shows for `duration`
  // seconds of game time and is sized to the text at the end of the frame.
  void SetDialog(std::string dialog, int duration, engine::Color color);
  void CloseDialog();
  // Closes the bubble once its time is up.
  void UpdateDialog();
  bool IsDialogShown() const;

  // ---- quest marker (the id is not used) ----
  void SetQuestMarkerState(bool display, std::uint16_t id);

  engine::Transform* NameRectTransform() const;
  engine::Transform* GuildRectTransform() const;
  engine::Transform* HPTransform() const;
  const std::string& GetName() const noexcept { return _name; }
  const std::string& GetTitle() const noexcept { return _title; }

  engine::Ref<ObjectBase> ToFollow;

  engine::Ref<engine::WorldText> NameText;
  engine::Ref<engine::WorldText> GuildText;
  engine::Ref<engine::WorldText> DialogText;
  engine::Ref<engine::MeshRenderer> GuildEmblem;
  engine::Ref<engine::MeshRenderer> HPFill;
  engine::Ref<engine::MeshRenderer> ElementalAttribute;
  engine::Ref<engine::Transform> DialogBox;
  engine::Ref<engine::SpriteDisplay> DialogSprite;
  glm::vec2 DialogPadding{0.0f};
  engine::Ref<engine::SpriteDisplay> _questMarkerRenderer;
  engine::Ref<UICameraLook> CameraLook;

 protected:
  void OnEnable() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  engine::Routine UpdateBackground();
  // The plate's local height over the followed object.
  float FollowHeight(const ObjectBase& object) const;
  std::shared_ptr<engine::Material> HPMaterial();
  std::shared_ptr<engine::Material> GuildMaterial();
  std::shared_ptr<engine::Material> ElementalMaterial();
  void SetGuildText(std::string text);

  std::string _name;
  std::string _title;
  float _dialogTime = 0.0f;
  float _dialogDuration = 0.0f;
  bool _isTeam = false;
  std::shared_ptr<engine::Material> _hpMaterial;
  std::shared_ptr<engine::Material> _guildMaterial;
  std::shared_ptr<engine::Material> _elementalMaterial;
  engine::RoutineHandle _backgroundRoutine;
};
