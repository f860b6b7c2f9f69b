// Where the pictures of a SOURCE go when the user names no folder: into a folder beside it,
// named after it; or, where there is no such place (a drive's root has nothing beside it; a
// disc or a share may take no new folder), into a folder named after the disc in the user's
// Pictures folder (the working folder, on systems that have none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The folder beside source, named after it: "D:\games\game" for "D:\games\game.cue",
// "D:\games\disc pictures" for a folder "D:\games\disc"; "" for a root ("R:\", "/", a drive
// letter), which has nothing beside it.
std::string where_beside(const std::string& source);

// A folder's name for the pictures of source, whose disc calls itself label: the label where
// it leaves a name (where_label_name), else the name of the folder where_beside gives, else
// "disc" and the drive's letter.
std::string where_name(const std::string& source, std::string_view label);

// A folder's name made from a disc's own name, which may hold any bytes: every byte that a
// folder's name cannot hold on Windows or Linux (a control, < > : " / \ | ? *, a byte that
// is not valid UTF-8) becomes '_', spaces and dots are taken off both ends, and a name that
// Windows keeps for a device (CON, NUL, COM1, ...) gets " disc" after it; "" where nothing is
// left.
std::string where_label_name(std::string_view label);

// The first of dir/name, dir/name (2), dir/name (3), ... that does not exist; "" where all
// of the first 9999 do.
std::string where_unused(const std::filesystem::path& dir, const std::string& name);

// The user's Pictures folder, as Windows reports it (a user may have moved it); elsewhere, or
// where Windows reports none, the working folder.
std::filesystem::path where_pictures();

// Makes folder and every folder above it that is missing. Returns 0, adding each folder it
// made to *made, the deepest first; or -1 with *why set ("a file has that name", the
// system's reason) and *file_there set when a file that is no folder has folder's name.
std::int32_t where_make(const std::string& folder, std::vector<std::filesystem::path>* made,
                        std::string* why, bool* file_there);

// Removes those of made that are empty, the deepest first: a run that wrote nothing leaves
// no folder behind.
void where_remove_empty(const std::vector<std::filesystem::path>& made);
