// #M2MWRITE, and what it shares with the other file commands.
#pragma once

#include <optional>
#include <string_view>

#include "atp/parser/atptask.h"

namespace atp {

inline constexpr std::string_view kProgramFolder = "/mod/";

// Without a leading quote and the trailing one that matches it.
std::string_view delete_quote_from_file(std::string_view name);

// What follows "/mod/" in a path that leads below that folder, and does so plainly.
std::optional<std::string_view> name_below_program_folder(std::string_view path);

// For a path that is about to be deleted: if it is a program's, stops it and takes it off the
// list. False when the program could not be stopped, and the file is to stay.
bool forget_program(const char* path);

Result M2MWriteCmdSetCallbk(Command command);

// Whether a file command on this instance may reach the path: none driven from inside the module
// reaches the secure storage's files.
bool may_reach(Command command, const char* path);

}  // namespace atp
