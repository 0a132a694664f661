/*
 * Draws a show's contact sheet in memory and saves it as a PNG. For each picture, WriteStoryboard
 * renders two thumbnails side by side through ComposeFrame, pastes them into one RGB buffer,
 * outlines the subjects over them and writes two lines of label below. Boxes and text go on after
 * the pixels they must cover, since drawing simply overwrites. Text comes from a small built-in
 * bitmap font, and every pixel passes through one bounds-checked setter. The file is encoded only
 * after the whole sheet is drawn, beside its destination, and renamed into place at the end.
 */
#include "core/smart/storyboard.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/render/render.h"
#include "core/show/camera_path.h"
#include "core/smart/moves.h"
#include "core/util/partial_file.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr int kThumbWidth = 320;
constexpr int kGap = 8;
constexpr int kMargin = 12;
constexpr int kColumns = 2;    // pictures side by side
constexpr int kTextScale = 2;  // font pixels per glyph pixel
constexpr int kLineHeight = 9 * kTextScale;
// Two text lines of 18 pixels plus 6 spare, 42 in all; the label starts 4 pixels below the
// thumbnail, so the second line still ends inside the cell.
constexpr int kLabelHeight = 2 * kLineHeight + 6;

// A 5 x 7 font: one byte a row, bit 4 the left column. Lower case is drawn
// as upper case; anything else missing as '?'.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// The order is free except for the last entry: GlyphFor falls back to whatever stands there, so
// '?' has to stay at the end.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Searches the table in order after folding a-z to capitals. It works on single bytes, so a UTF-8
// character outside ASCII in a file name comes out as one '?' for each of its bytes.
const Glyph& GlyphFor(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& glyph : kGlyphs)
    if (glyph.c == c) return glyph;
  return kGlyphs[sizeof kGlyphs / sizeof kGlyphs[0] - 1];
}

// The sheet: RGB rows, top first.
struct Sheet {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  // Takes the colour as 0xRRGGBB and stores it as R, G, B bytes, the order the PNG rows are
  // written in. Pixels off the sheet are dropped, so callers need not check their coordinates
  // against its size.
  void Set(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    p[0] = uint8_t(colour >> 16);
    p[1] = uint8_t(colour >> 8);
    p[2] = uint8_t(colour);
  }

  // Draws one line with (x, y) as its top left corner. `maxWidth` is compared with sheet
  // coordinates: it is the x of the right edge, not a length. A glyph is 10 pixels wide and the
  // next starts 12 further on, so a 648-pixel cell holds 54 characters; the first glyph that would
  // cross the edge ends the text, leaving no partial letter.
  void Text(int x, int y, const std::string& text, uint32_t colour, int maxWidth) {
    for (char c : text) {
      if (c == ' ') {
        x += 6 * kTextScale;
        continue;
      }
      if (x + 5 * kTextScale > maxWidth) return;
      const Glyph& glyph = GlyphFor(c);
      // Bit 4 is the leftmost column, so the mask 0x10 moves right with `column`: the top row of
      // '1', 0x04, matches at column 2, the middle. Each set bit becomes a square of kTextScale by
      // kTextScale pixels.
      for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 5; ++column)
          if (glyph.rows[row] & (0x10 >> column))
            for (int dy = 0; dy < kTextScale; ++dy)
              for (int dx = 0; dx < kTextScale; ++dx)
                Set(x + column * kTextScale + dx, y + row * kTextScale + dy, colour);
      x += 6 * kTextScale;
    }
  }

  // A two-pixel outline, clipped to the rectangle (clipX0, clipY0, clipX1,
  // clipY1).
  void Box(double x0, double y0, double x1, double y1, uint32_t colour, int clipX0, int clipY0,
           int clipX1, int clipY1) {
    // Rounded outwards, so the outline never lies inside the area it marks by more than its own
    // thickness.
    const int left = int(std::floor(x0)), right = int(std::ceil(x1));
    const int top = int(std::floor(y0)), bottom = int(std::ceil(y1));
    // The second pass moves each edge one pixel inwards. An edge beyond the clip rectangle is left
    // out rather than moved to its border, so a box reaching out of the thumbnail appears open on
    // that side.
    for (int line = 0; line < 2; ++line) {
      for (int x = std::max(left, clipX0); x <= std::min(right, clipX1 - 1); ++x) {
        if (top + line >= clipY0 && top + line < clipY1) Set(x, top + line, colour);
        if (bottom - line >= clipY0 && bottom - line < clipY1) Set(x, bottom - line, colour);
      }
      for (int y = std::max(top, clipY0); y <= std::min(bottom, clipY1 - 1); ++y) {
        if (left + line >= clipX0 && left + line < clipX1) Set(left + line, y, colour);
        if (right - line >= clipX0 && right - line < clipX1) Set(right - line, y, colour);
      }
    }
  }
};

bool EncodePng(const Sheet& sheet, std::FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports an error by jumping back here with a nonzero value, which leads to the else
  // branch; the write structures are then released below on success and failure alike. Keep
  // objects with destructors out of this block, because the jump would skip them.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(sheet.width), png_uint_32(sheet.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows lie one after another without padding, so row y starts at y * width * 3.
    for (int y = 0; y < sheet.height; ++y)
      png_write_row(png, &sheet.rgb[size_t(y) * size_t(sheet.width) * 3]);
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

bool WritePng(const Sheet& sheet, const std::string& path, std::string& error) {
  // Written beside the sheet and renamed over it once complete: a failed
  // write leaves an earlier sheet as it was.
  PartialFile temp;
  std::FILE* file = CreatePartialStream(temp, path, error);
  if (!file) return false;
  // Cleared so that a failure without a system error does not report a stale reason.
  errno = 0;
  bool ok = EncodePng(sheet, file);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file. `ok` stands last so that the flush is tried even after a failed encoding.
  ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && ok;
  // Kept before fclose, which may change errno.
  const int code = errno;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    error = "cannot write " + path + (code != 0 ? ": " + std::string(std::strerror(code)) : "");
    return false;
  }
  std::string why;
  if (!temp.Commit(why)) {
    error = "cannot rename the finished sheet to " + path + ": " + why;
    return false;
  }
  return true;
}

// Copies a rendered frame (32 bits) into the sheet at (x, y).
void Paste(Sheet& sheet, const CDib& frame, int x, int y) {
  // A positive biHeight means the rows are stored bottom first, while the sheet runs top down, so
  // the row index is reversed. Pixels are B, G, R and a fourth byte that is ignored.
  const bool bottomUp = frame.Header().biHeight > 0;
  for (int row = 0; row < frame.Height(); ++row) {
    const uint8_t* p = frame.Row(bottomUp ? frame.Height() - 1 - row : row);
    for (int column = 0; column < frame.Width(); ++column, p += 4)
      sheet.Set(x + column, y + row, uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
}

}  // namespace

bool WriteStoryboard(const Show& show, PictureCache& cache, const std::vector<Subjects>& subjects,
                     const std::string& path, std::string& error) {
  const int count = std::clamp<int>(show.pictureCount, 0, kMaxPictures);
  if (count < 1) {
    error = "the show has no pictures";
    return false;
  }
  // A shape outside this range, or NaN, for which both comparisons fail, falls back to 0.75. With
  // 0.75 a thumbnail is 320 x 240 pixels.
  const double aspect = show.aspect > 0.05f && show.aspect < 20 ? double(show.aspect) : 0.75;
  const int thumbHeight = std::max(1, int(std::lround(kThumbWidth * aspect)));
  const int cellWidth = 2 * kThumbWidth + kGap;
  const int cellHeight = thumbHeight + kLabelHeight;
  // Rounded up so that an odd last picture gets its own row: 5 pictures take 3 rows.
  const int rows = (count + kColumns - 1) / kColumns;
  Sheet sheet;
  // One margin before the first cell and one after each: 12 + 2 * (648 + 12) = 1332 pixels wide.
  sheet.width = kMargin + kColumns * (cellWidth + kMargin);
  sheet.height = kMargin + rows * (cellHeight + kMargin);
  // Every byte is 40, a dark grey that stays visible in the gaps and margins.
  sheet.rgb.assign(size_t(sheet.width) * size_t(sheet.height) * 3, 40);

  // One buffer serves all thumbnails; each is pasted into the sheet before the next is rendered.
  CDib frame;
  if (!frame.Create(kThumbWidth, thumbHeight, 32)) {
    error = "out of memory";
    return false;
  }
  const RenderFormat format = ShowRenderFormat(show);
  for (int slot = 0; slot < count; ++slot) {
    const int cellX = kMargin + (slot % kColumns) * (cellWidth + kMargin);
    const int cellY = kMargin + (slot / kColumns) * (cellHeight + kMargin);
    int first = 0, last = 0;
    FramesOnScreen(show, slot, first, last);
    // Length of the next picture's dissolve, during which this one is still on screen; the last
    // picture has none. The camera evaluation below needs it to place the boxes.
    const int extension = slot + 1 < count ? std::max(0, int(show.keys[slot + 1][0].dissolve)) : 0;
    for (int side = 0; side < 2; ++side) {
      const int at = side == 0 ? first : last;
      FrameRequest request;
      request.frame = at;
      request.width = kThumbWidth;
      request.height = thumbHeight;
      // Each picture alone: the last frame may lie in the next picture's
      // dissolve, where this picture is the outgoing one.
      request.part = side == 1 ? FramePart::kOutgoing : FramePart::kIncoming;
      const int x = cellX + side * (kThumbWidth + kGap);
      // A frame that cannot be composed leaves the background showing and does not fail the sheet;
      // boxes and label are still drawn.
      if (ComposeFrame(show, format, cache, request, frame)) Paste(sheet, frame, x, cellY);
      // Covers an empty list as well as one shorter than the show.
      if (size_t(slot) >= subjects.size()) continue;
      // Subject boxes through the same camera as the frame.
      const Camera camera = EvaluateCamera(show, slot, at < 1 ? 0 : at, false, extension);
      // Written as a negation so that NaN is skipped too; the width is a divisor just below.
      if (!(camera.width > 0)) continue;
      // The camera gives the centre and width of its view in picture pixels, and the boxes use the
      // same units. With a width of 1600 centred at x = 1000, the scale is 0.2 and the left edge
      // 200, so a box starting at 600 is drawn 80 pixels into the thumbnail.
      const double scale = kThumbWidth / double(camera.width);
      const double left = camera.x - camera.width * 0.5;
      const double top = camera.y - camera.width * aspect * 0.5;
      // Clipped to this thumbnail, so that a subject partly out of view does not mark the
      // neighbouring thumbnail or the label.
      auto draw = [&](const SubjectBox& box, uint32_t colour) {
        sheet.Box(x + (box.x0 - left) * scale, cellY + (box.y0 - top) * scale,
                  x + (box.x1 - left) * scale, cellY + (box.y1 - top) * scale, colour, x, cellY,
                  x + kThumbWidth, cellY + thumbHeight);
      };
      const Subjects& found = subjects[size_t(slot)];
      // For faces, `box` is the union of them all, so it is not drawn; each face gets its own
      // outline instead.
      if (found.kind == SubjectKind::kSalient) draw(found.box, 0x00E0E0);
      for (const SubjectBox& face : found.faces) draw(face, 0xFFD800);
    }
    const std::string range = FormatTimecode(first, false, show.frameRate) + "-" +
                              FormatTimecode(last, false, show.frameRate);
    const char* kind = "";
    if (size_t(slot) < subjects.size()) {
      const Subjects& found = subjects[size_t(slot)];
      if (found.kind == SubjectKind::kFaces)
        kind = found.faces.size() > 1 ? "  FACES" : "  FACE";
      else if (found.kind == SubjectKind::kSalient)
        kind = "  SUBJECT";
    }
    const int textY = cellY + thumbHeight + 4;
    // Numbered from 1, while slots count from 0. Both label lines are cut at the right edge of the
    // cell, which spans the two thumbnails.
    sheet.Text(cellX, textY, "#" + std::to_string(slot + 1) + " " + range + kind, 0xF0F0F0,
               cellX + cellWidth);
    const std::string name =
        std::filesystem::path(FixedText(show.files[slot].path)).filename().string();
    sheet.Text(cellX, textY + kLineHeight, name, 0xA0A0A0, cellX + cellWidth);
  }
  return WritePng(sheet, path, error);
}

}  // namespace tavisk
