/*
 * Gives each page event one compile-time constant, so code that binds or raises an event does not
 * spell its text out. The nested structs serve only as scopes without data: a name is reached as
 * EventTypes::GS::HUD::ATTACK_REQUEST. Many exchanges form a pair, a request and a result that
 * share the middle part of the text. The texts are a contract with the pages: a value changed on
 * one side alone no longer matches the other, while a constant's own name matters only to the C++
 * code.
 */
#pragma once
// Names of the page events. Events from the page begin with "client:",
// events to the page with "server:"; the area word follows ("zn" the client
// shell, "cs" connect server, "gs" game server, "auth" account). A few names
// keep historical spellings (a dot after "client", "client:" on an event the
// client sends); they are what the pages use.

#include <string_view>

struct EventTypes {
  // Requests run both ways here: READY_REQUEST comes from the page, VERSION_REQUEST goes to it.
  // Take the direction from the value's prefix, apart from the exceptions named above, and not
  // from the constant's suffix.
  struct ZN {
    static constexpr std::string_view READY_REQUEST = "client:zn.ready.request";
    static constexpr std::string_view READY_RESULT = "server:zn.ready.result";
    static constexpr std::string_view BRANCH_REQUEST = "client:zn.branch.request";
    static constexpr std::string_view BRANCH_RESULT = "server:zn.branch.result";
    static constexpr std::string_view VERSION_REQUEST = "server:zn.version.request";
    static constexpr std::string_view EXIT_REQUEST = "client:zn.exit.request";
    static constexpr std::string_view EXIT_RESULT = "server:zn.exit.result";
    // An underscore stands before "request" where the other request texts of this struct have a
    // dot, so the text cannot be built from a pattern.
    static constexpr std::string_view POP_REQUEST = "server:zn.pop_request";
    static constexpr std::string_view LOAD_SCENE_REQUEST = "client:zn.load_scene.request";
    // This name and the next carry neither a direction prefix nor an area word, so a test on
    // "client:" or "server:" matches neither.
    static constexpr std::string_view UI_EVENT = "ui_event";
    static constexpr std::string_view UI_EVENT_CS = "ui_event_cs";
    static constexpr std::string_view UI_COMPONENT_STATE_RESULT = "server:zn.ui_component_state.result";
    // The page answers this one: the request goes out under "server:" and MSGBOX_RESULT comes back
    // under "client:", the reverse of READY_REQUEST and READY_RESULT.
    static constexpr std::string_view MSGBOX_REQUEST = "server:zn.msgbox.request";
    static constexpr std::string_view MSGBOX_RESULT = "client:zn.msgbox.result";
    static constexpr std::string_view LANGUAGE_REQUEST = "server:zn.language.request";
    // "request" occurs twice in the text, and both are part of the name to match.
    static constexpr std::string_view MOBILE_INTERFACE_REQUEST = "server:zn.mobile_interface_request.request";
    static constexpr std::string_view EXCEPTION_REQUEST = "client:zn.exception.request";
    static constexpr std::string_view JOYSTICK = "client:zn.joystick.request";
    // With the dot after "client", here and in WINDOWS_BLOCKED, a binding to
    // "client:zn.mouseover.request" would be a different event.
    static constexpr std::string_view MOUSEOVER_REQUEST = "client.zn.mouseover.request";
    static constexpr std::string_view WINDOWS_BLOCKED = "client.zn.windows_blocked.request";
    static constexpr std::string_view CONSOLE_LOG = "server:zn.console_log.result";
    static constexpr std::string_view DATA_UPDATE_REQUEST = "client:zn.data_update.request";
    static constexpr std::string_view DATA_REQUEST = "client:zn.data.request";
    static constexpr std::string_view DATA_RESULT = "server:zn.data.result";
    static constexpr std::string_view PLAY_SOUND = "client:zn.play_sound";
    static constexpr std::string_view LOADER_REQUEST = "server:zn.loader.request";
    static constexpr std::string_view POWER_SAVE_REQUEST = "client:zn.power_save.request";
    static constexpr std::string_view RENDER_TEXTURE_CAMERA = "client:zn.render_texture_camera";
    static constexpr std::string_view OPEN_URL = "client:zn.open_url.request";
  };

  struct AUTH {
    static constexpr std::string_view SAVED_ACCOUNTS_REQUEST = "client:auth.saved_accounts.request";
    static constexpr std::string_view SAVED_ACCOUNTS_RESULT = "server:auth.saved_accounts.result";
    static constexpr std::string_view TIMEOUT = "server:auth.timeout";
  };

  struct CS {
    static constexpr std::string_view SAVED_CHANNEL_REQUEST = "client:cs.saved_channel.request";
    static constexpr std::string_view SAVED_CHANNEL_RESULT = "server:cs.saved_channel.result";
    // Ends in ".connect" while its answer ends in ".result", so swapping "request" for "result"
    // does not lead from one to the other.
    static constexpr std::string_view SERVER_CONNECT = "client:cs.server_connect.connect";
    static constexpr std::string_view SERVER_CONNECT_RESULT = "server:cs.server_connect.result";
    static constexpr std::string_view SAVED_SETTINGS_REQUEST = "client:cs.saved_settings.request";
    static constexpr std::string_view SAVED_SETTINGS_RESULT = "server:cs.saved_settings.result";
    static constexpr std::string_view UPDATE_SETTINGS_REQUEST = "client:cs.update_settings.request";
    static constexpr std::string_view UPDATE_SETTINGS_RESULT = "server:cs.update_settings.result";
  };

  struct GS {
    struct HUD {
      static constexpr std::string_view SKILL_SELECT_REQUEST = "client:gs.hud.skill_select.request";
      static constexpr std::string_view ATTACK_REQUEST = "client:gs.hud.attack.request";
      static constexpr std::string_view TARGET_SELECT = "client:gs.hud.target_select";
      static constexpr std::string_view TARGET_CLOSE = "client:gs.hud.target_close";
    };
    struct EQUIPMENT {
      static constexpr std::string_view PREVIEW_ROTATE = "client:gs.equipment.preview_rotate.request";
    };
    struct CHANGE_CLASS {
      static constexpr std::string_view PREVIEW = "client:gs.change_class.preview";
      static constexpr std::string_view PREVIEW_TARGET = "client:gs.change_class.preview_target";
    };
    // All four go to the page; no constant in this group carries an answer back.
    struct RECONNECT {
      static constexpr std::string_view START = "server:gs.reconnect.start";
      static constexpr std::string_view END = "server:gs.reconnect.end";
      static constexpr std::string_view LOGIN = "server:gs.reconnect.login";
      static constexpr std::string_view CHARACTER_SELECT = "server:gs.reconnect.character_select";
    };
    static constexpr std::string_view CHARACTER_SELECT_REQUEST = "client:gs.character_select.request";
    static constexpr std::string_view MONSTER_PREVIEW_REQUEST = "client:gs.monster_preview.request";
  };
};
