/*
 * Holds the fixed table of the four interpreters the plugin serves, keyed by lower-case name.
 * LookupExecutor hands out copies of the rows, so each caller can fill in the "<filedir>"
 * placeholders without touching the shared templates. formatValue renders an Executor for the
 * project's formatter.
 */
#include "src/model/executorsList.h"

#include <array>

namespace model {

namespace {

// Pairs the lookup key with the template that is copied out on a match.
struct Row {
  std::string_view name;
  Executor executor;
};

// Built once before any request is read and only read afterwards.
const std::array<Row, 4>& Table() {
  // Each initializer follows Executor's field order: file name, arguments, version script, old
  // version script, validation arguments, absolute path. AbsolutePath is empty in every row, so
  // runVersionCheck starts the program under the task's own executor name. Only powershell has an
  // old version script.
  static const std::array<Row, 4> table = {{
      {"powershell",
       {"<filedir>script.ps1",
        {},
        "[string]$PSVersionTable.PSVersion.Major",
        "[string]$PSVersionTable.PSVersion",
        {},
        ""}},
      {"cmd",
       {"<filedir>script.cmd",
        {"/c", "<filedir>script.cmd"},
        "@echo off\nfor /f \"tokens=4 delims=[] \" %%i in ('ver') do @echo %%i",
        "",
        {},
        ""}},
      {"bash",
       {"<filedir>script.sh",
        {"<filedir>script.sh"},
        R"(echo $BASH_VERSION | awk -F\( '{print $1}')",
        "",
        {},
        ""}},
      {"cscript",
       {"<filedir>script.vbs",
        {"/Nologo", "<filedir>script.vbs"},
        R"(WScript.Echo(ScriptEngineMajorVersion & "." & ScriptEngineMinorVersion & "." & ScriptEngineBuildVersion))",
        "",
        {},
        ""}},
  }};
  return table;
}

}  // namespace

// A linear scan with exact, case-sensitive comparison, so "PowerShell" finds nothing unless the
// caller lowers it first.
std::optional<Executor> LookupExecutor(std::string_view lowerName) {
  for (const auto& row : Table()) {
    if (row.name == lowerName) return row.executor;
  }
  return std::nullopt;
}

void formatValue(std::string& out, const Executor& v, common::runtime::util::FormatSpec spec) {
  // The fields are listed in declaration order, and %v prints them in that order.
  common::runtime::util::FormatRecord(out, spec,
                                      {{"ScriptFileName", v.ScriptFileName},
                                       {"ScriptArguments", v.ScriptArguments},
                                       {"ScriptVersBody", v.ScriptVersBody},
                                       {"OldScriptVersBody", v.OldScriptVersBody},
                                       {"ValidationScriptArguments", v.ValidationScriptArguments},
                                       {"AbsolutePath", v.AbsolutePath}});
}

}  // namespace model
