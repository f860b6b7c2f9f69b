/*
 * Tests one picture's arguments, then either counts it for a listing or writes it as PNG or BMP
 * into a file being published. bmp_out calls pub_open, one of the two encoders and pub_close in
 * that order, and hands pub_close the encoder's result, so an incomplete picture does not get its
 * name. pic_list writes no file and just prints a line.
 */
#include "bitmap/writer.h"

#include <cerrno>
#include <cstdio>

#include "base/console.h"
#include "base/errormes.h"
#include "base/paths.h"
#include "base/syserr.h"
#include "bitmap/bmp.h"
#include "bitmap/png.h"
#include "bitmap/publish.h"

const char* pic_ext(const pic_dest& dest) {
  return dest.png ? ".PNG" : ".BMP";
}

namespace {

// What a failed picture was: its name, in which folder, and why.
std::string failed(const pic_dest& dest, const char* name, const std::string& why) {
  std::string s = name;
  if (!dest.folder.empty()) s += " in " + dest.folder;
  if (!why.empty()) s += ": " + why;
  return s;
}

}  // namespace

std::int32_t bmp_out(const pic_dest& dest, const char* name, const std::uint8_t* table,
                     const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     std::uint16_t depth, std::string* why, const std::uint8_t* alpha) {
  // Arguments refused by these tests leave the tally and *why untouched.
  if (depth != 24 && depth != 8 && depth != 4 && depth != 1) return err_argument;
  if (depth < 16 && table == nullptr) return err_argument;
  if (pixels == nullptr || name == nullptr) return err_argument;
  // The product as the format's 32-bit arithmetic has it: one that wraps to 0 is refused
  // too, like a width or height of 0.
  if (width * height == 0 || !bmp_fits(width, height, depth)) return err_argument;
  if (dest.png && depth == 24) return err_argument;
  if (dest.list) {
    if (dest.tally != nullptr) ++dest.tally->written;
    return 0;
  }
  std::string target = name;
  const std::string& folder = dest.folder;
  if (!folder.empty()) {
    // A '/' counts as an ending besides path_separator, so "out" and "out/" both give "out/A.BMP"
    // where the separator is '/'.
    const bool ends = folder.back() == path_separator || folder.back() == '/';
    target = folder + (ends ? "" : std::string(1, path_separator)) + name;
  }

  pub_file file;
  if (pub_open(target, dest.unnamed_files, &file) != 0) {
    if (why != nullptr) *why = failed(dest, name, file.why);
    if (dest.tally != nullptr) ++dest.tally->failed;
    return err_write;
  }
  bool ok;
  if (dest.png) {
    // One buffer as large as the largest picture file: the chunks leave the process in a
    // single write instead of one every few kilobytes.
    static char file_buffer[bmp_buffer_size];
    // setvbuf has to come before the first write to the stream. The buffer is static because the
    // stream uses it until pub_close, after this block has ended; sharing it means one PNG at a
    // time.
    std::setvbuf(file.f.get(), file_buffer, _IOFBF, sizeof file_buffer);
    const std::uint32_t row_size = bmp_layout_of(width, height, depth).row_size;
    const std::uint8_t* entry_alpha = dest.alpha ? alpha : nullptr;
    ok = png_write(file.f.get(), table, entry_alpha, pixels, width, height, depth, row_size) == 0;
  } else {
    // Without a buffer a failed write shows in bmp_write's result rather than at the close.
    std::setvbuf(file.f.get(), nullptr, _IONBF, 0);
    ok = bmp_write(file.f.get(), table, pixels, width, height, depth) == 0;
  }
  // errno is read before pub_close, whose own calls may change it.
  if (!ok) file.why = sys_error_text(errno);
  if (pub_close(&file, ok) != 0) {
    if (why != nullptr) *why = failed(dest, name, file.why);
    if (dest.tally != nullptr) ++dest.tally->failed;
    return err_write;
  }
  if (dest.tally != nullptr) ++dest.tally->written;
  if (dest.quiet) return 0;
  con_puts("done > ");
  con_puts(name);
  con_puts("\n");
  return 0;
}

void pic_list(const char* name, const pic_origin& from, std::uint32_t width, std::uint32_t height,
              std::uint16_t depth) {
  const std::string entry = note_name(from.entry.data(), from.entry.size());
  char line[160];
  // The widths are minimums: a longer name pushes the columns right, and the whole line stops at
  // 159 characters.
  std::snprintf(line, sizeof line, "%-12s %-8s %4u x %-4u %2u-bit  %-17s %s\n", name, from.family,
                static_cast<unsigned>(width), static_cast<unsigned>(height),
                static_cast<unsigned>(depth), entry.c_str(), from.cnx ? "CNX" : "stored");
  con_puts(line);
}
