/*
 * Reads the command line in one pass from left to right. Each word is split into a name and
 * perhaps an inline value, numbers go through ParseNumber and a range check, and the first bad
 * word throws OptionsError, so the caller gets a complete result or none. When a valued option is
 * repeated, the last one wins.
 */
#include "app/options.h"

#include <charconv>
#include <cmath>

namespace {

// The whole text must be a number that fits T: "12" is read, while "", " 12", "+12", "12x" and,
// for an int, 99999999999 throw.
template <typename T>
T ParseNumber(const std::string& option, const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) throw OptionsError(option + ": not a number: \"" + text + "\"");
  return value;
}

}  // namespace

ClientOptions ClientOptions::Parse(const std::vector<std::string>& args) {
  ClientOptions options;
  options.arguments = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Splits at the first equals sign only, so "--config=a=b.json" keeps "a=b.json" as its value.
    // A plain word such as x=1 stays whole.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Call it at most once per option, since it may step over the next word. That word is taken
    // even if it begins with a dash, so "--linger -1" reaches the range check.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw OptionsError(name + " needs a value");
      return args[++i];
    };
    if (name == "--data-dir") {
      options.dataDir = value();
      // An empty field stands for "not given", so accepting "--data-dir=" would silently select
      // the default folder.
      if (options.dataDir.empty()) throw OptionsError("--data-dir: empty path");
    } else if (name == "--config") {
      options.configPath = value();
      if (options.configPath.empty()) throw OptionsError("--config: empty path");
    } else if (name == "--frames") {
      long frames = ParseNumber<long>(name, value());
      if (frames <= 0) throw OptionsError("--frames must be above 0");
      options.frames = frames;
    } else if (name == "--seconds") {
      double seconds = ParseNumber<double>(name, value());
      // ParseNumber also reads "nan" and "inf": the negated comparison catches the first, isfinite
      // the second.
      if (!(seconds > 0) || !std::isfinite(seconds)) throw OptionsError("--seconds must be above 0");
      options.seconds = seconds;
    } else if (name == "--fps") {
      int fps = ParseNumber<int>(name, value());
      if (fps <= 0 || fps > 1000) throw OptionsError("--fps must be 1..1000");
      options.framesPerSecond = fps;
    } else if (name == "--pages") {
      options.pagesPath = value();
      if (options.pagesPath.empty()) throw OptionsError("--pages: empty path");
    } else if (name == "--until-scene") {
      int scene = ParseNumber<int>(name, value());
      // The bounds are the positions in the scene list; a new scene needs them raised here and in
      // the usage text.
      if (scene < 0 || scene > 6) throw OptionsError("--until-scene must be 0..6");
      options.untilScene = scene;
    } else if (name == "--until-world-loads") {
      int loads = ParseNumber<int>(name, value());
      if (loads < 1 || loads > 1000) throw OptionsError("--until-world-loads must be 1..1000");
      options.untilWorldLoads = loads;
    } else if (name == "--linger") {
      double seconds = ParseNumber<double>(name, value());
      // Written as a negated range so that "nan" fails too. Zero is valid and means no extra time.
      if (!(seconds >= 0 && seconds <= 3600)) throw OptionsError("--linger must be 0..3600 seconds");
      options.lingerSeconds = seconds;
    } else if (name == "--headless") {
      // The engine layer draws nothing: every run is headless.
    } else if (name == "--verbose" || name == "-v") {
      options.verbose = true;
    } else if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name.rfind("--", 0) == 0) {
      // Only double-dash words are refused; an unknown "-x" counts as a plain word.
      throw OptionsError("unknown option " + name);
    }
    // Plain words are left for the application (its argument list).
  }
  return options;
}

const char* ClientOptions::Usage() {
  return "usage: client [--config FILE] [--data-dir DIR] [--fps N] [--frames N | --seconds S]\n"
         "              [--pages FILE] [--until-scene N] [--until-world-loads N [--linger S]] [--verbose]\n"
         "  --config FILE   client configuration (default: config/client.json)\n"
         "  --data-dir DIR  persistent data folder (else $CLIENT_DATA_DIR, else ~/.local/share/rpg-client)\n"
         "  --fps N         target frame rate\n"
         "  --frames N      stop after N frames\n"
         "  --seconds S     stop after S seconds\n"
         "  --pages FILE    play the pages of this script in-process (headless runs, demo)\n"
         "  --until-scene N quit once scene N (0..6) has loaded\n"
         "  --until-world-loads N  quit once the world has finished loading N times (1..1000)\n"
         "  --linger S      after the last world load, go on for S seconds (default 0.25)\n"
         "  --verbose       print each scene load, the world's loads, each unit coming into\n"
         "                  view or leaving it, and a summary every second\n";
}
