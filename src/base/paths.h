// File paths as the tool keeps them: text in UTF-8 on Windows (so that a Japanese user name
// or folder survives), the system's own bytes elsewhere, and turned into a path or an open
// file only here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// What separates the folders of a path; '/' separates them on Windows too.
#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

// The path that text names.
std::filesystem::path path_of(std::string_view text);

// The text of a path, as path_of takes it.
std::string path_text(const std::filesystem::path& p);

// Opens the file at p as std::fopen does (with the wide-character API on Windows).
std::FILE* path_fopen(const std::filesystem::path& p, const char* mode);
