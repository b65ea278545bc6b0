#include "common/app/action.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "common/app/metadata.h"
#include "common/app/version.h"
#include "common/platform/stdio.h"

namespace common::app {

using runtime::util::Error;

Error Create(const Execute& action, int argc, const char* const* argv) {
  auto [metadata, metadataError] = GetMetadata();
  (void)metadataError;  // the application still runs with what could be read
  const auto& info = metadata.stringFileInfo;

  CLI::App app{info.Description, info.Filename};
  app.set_help_flag("-h,--help", "show help");
  app.set_version_flag("-v,--version",
                       info.Filename + " version " + info.ProductVersion);
  app.footer(info.Copyright + "\nCompiled: " + runtime::util::FormatTimeText(metadata.CompiledOn));

  auto* version = app.add_subcommand("Version", "Binary Version Information");
  version->group(info.ProductName);
  // Extras are allowed on both commands, so "Version foo" or "help Version" parse without an error
  // instead of being rejected.
  version->allow_extras();
  auto* help = app.add_subcommand("help", "Shows a list of commands or help for one command");
  help->alias("h");
  help->allow_extras();

  std::vector<std::string> positional;
  app.add_option("args", positional, "configuration file, then log file name");

  auto out = platform::StandardOutput();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out->Write(app.help());
    return {};
  } catch (const CLI::CallForVersion& e) {
    out->Write(std::string(e.what()) + "\n");
    return {};
  } catch (const CLI::ParseError& e) {
    std::string unknown;
    // For an extras error, the message names the first leftover argument that starts with '-'. An
    // unexpected "-x" gives "flag provided but not defined: -x"; every other parse error keeps
    // CLI11's own text.
    if (const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&e)) {
      (void)extras;
      for (const auto& arg : app.remaining()) {
        if (!arg.empty() && arg[0] == '-') {
          unknown = arg;
          break;
        }
      }
    }
    const std::string message = unknown.empty() ? std::string(e.what())
                                                : "flag provided but not defined: " + unknown;
    out->Write("Incorrect Usage: " + message + "\n\n" + app.help());
    return Error::New(message);
  }

  // The "Version" command is checked before "help", and the action runs only when neither command
  // was given.
  if (version->parsed()) {
    return WriteVersion(*out);
  }
  if (help->parsed()) {
    // app.help() would describe the "help" command itself once it is parsed.
    out->Write(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
    return {};
  }
  return action(positional);
}

}  // namespace common::app
