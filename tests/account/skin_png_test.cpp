/*
 * Checks normalize_skin_png from both ends: accepted images must come back as one fixed PNG form
 * with the same pixels, and refused ones must give the expected error text. Inputs come either
 * from libpng, through FixtureImage and encode_fixture, or from chunks assembled by hand where
 * libpng would refuse to write the file. An accepted result goes to expect_normalised, which
 * splits it into chunks, decodes it with libpng and inflates its data with zlib to examine the row
 * filters. The case lists feed parameterised tests, and their input and expected colours are laid
 * out by the same pattern_index. The two atomics are shared between the replaced operator new and
 * the one test that turns watching on.
 */
#include "account/skin_png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Counts the largest single allocation made while a test watches, to show that an image refused
// on its header costs no memory for the pixels it announces.
namespace {
// The replaced operators serve the whole test binary, so this flag limits the measurement to the
// window between setting and clearing it.
std::atomic<bool> g_watch_allocations{false};
// Only grows while watching, so a test must set it back to 0 before each window or it sees the
// peak of the previous one.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// Replaces the global allocator. The default array form and std::allocator end up here too, so
// vectors and strings are measured; memory taken straight from malloc is not.
void* operator new(std::size_t size) {
  if (g_watch_allocations.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current maximum, so the loop ends once this size is
    // stored or another thread has stored one at least as large.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory below, while operator new
  // must return a non-null pointer even for size 0.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace omra::account {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Expected start of the error for input that fails to decode. Tests compare it byte for byte and
// then require a description after it.
const std::string read_prefix = "Не получилось прочитать PNG: ";

// ---------------------------------------------------------------------------------------------
// Fixture encoder: real PNG files of any colour type and bit depth, written by libpng.

struct FixtureImage {
  // The defaults describe a plain 64x64 8-bit RGBA image, so a case sets only what differs from
  // that.
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlaced = false;
  // Logical sample values of the pixels; they repeat over the image (see pattern_index).
  std::vector<std::vector<std::uint16_t>> pattern;
  // An empty vector, here and in the two tRNS fields, means that write_fixture leaves the chunk
  // out.
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;     // tRNS of a palette image
  // Given at the image's own bit depth, not scaled to 8 bits: a 2-bit grey image names its
  // transparent level as 1, not 85.
  std::vector<std::uint16_t> trns_colour;  // tRNS of a grey (1 sample) or RGB (3) image
  bool ancillary = false;                  // add text, gamma, physical size and time chunks
};

// Irregular enough that a row or column mix-up (or a wrong interlace pass) shows.
std::size_t pattern_index(std::uint32_t x, std::uint32_t y, std::size_t n) {
  // With n = 4, row 0 starts at entry 0, row 1 at entry 3 and row 2 at 6 % 4 = 2. The encoder and
  // the pixel check both use this formula, so they agree on which entry belongs to a pixel. n must
  // not be 0.
  return (x + 3 * std::size_t{y}) % n;
}

// Counts the samples stored for a pixel, not the channels after conversion: a palette pixel is a
// single index. RGBA takes the default branch.
int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Writes one sample the way PNG stores it. The index counts samples from the start of the row, not
// pixels, so callers multiply by the channel count.
void put_sample(Bytes& row, std::size_t index, int depth, std::uint16_t value) {
  if (depth == 16) {
    // PNG stores 16-bit samples with the high byte first.
    row[2 * index] = static_cast<std::uint8_t>(value >> 8);
    row[2 * index + 1] = static_cast<std::uint8_t>(value & 0xFF);
  } else if (depth == 8) {
    row[index] = static_cast<std::uint8_t>(value);
  } else {
    // Samples below 8 bits are packed from the high end of each byte. Depth 2 and index 5 give bit
    // 10, so byte 1 with a shift of 8 - 2 - 2 = 4. The OR needs a row that starts zeroed and a
    // value that fits the depth.
    const std::size_t bit = index * static_cast<std::size_t>(depth);
    row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - static_cast<int>(bit % 8)));
  }
}

// Write callback for libpng: the io pointer is the Bytes passed to png_set_write_fn, and each call
// adds to its end.
void append_bytes(png_structp png, png_bytep data, std::size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// Memory output has nothing to flush. A null callback would make libpng fall back to its stdio
// flush, which treats the io pointer as a FILE.
void no_flush(png_structp) {}

// libpng longjmps on failure: this scope holds only plain C data.
bool write_fixture(png_structp png, png_infop info, const FixtureImage* image, png_bytepp rows,
                   Bytes* out) {
  // Has to come before the libpng calls below, since an error in one of them jumps back here. The
  // vectors belong to encode_fixture, so the jump skips no destructor.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_write_fn(png, out, append_bytes, no_flush);
  // The header goes first because libpng checks the palette against the colour type and bit depth
  // set here.
  png_set_IHDR(png, info, image->width, image->height, image->bit_depth, image->color_type,
               image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (!image->palette.empty()) {
    png_set_PLTE(png, info, image->palette.data(), static_cast<int>(image->palette.size()));
  }
  // A palette image carries a list of alpha values, one per entry from entry 0. The list may be
  // shorter than the palette.
  if (!image->palette_alpha.empty()) {
    png_set_tRNS(png, info, image->palette_alpha.data(),
                 static_cast<int>(image->palette_alpha.size()), nullptr);
  }
  // Other images carry one transparent colour instead of a list. A single value means grey;
  // otherwise three values are read.
  if (!image->trns_colour.empty()) {
    png_color_16 colour{};
    if (image->trns_colour.size() == 1) {
      colour.gray = image->trns_colour[0];
    } else {
      colour.red = image->trns_colour[0];
      colour.green = image->trns_colour[1];
      colour.blue = image->trns_colour[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (image->ancillary) {
    // png_text holds non-const char pointers, so the strings are arrays rather than literals.
    static char key_title[] = "Title";
    static char value_title[] = "a skin";
    static char key_comment[] = "Comment";
    static char value_comment[] = "drawn by hand, compressed text";
    // Zeroed so that the fields not assigned below, such as the international text pointers, hold
    // null or 0.
    png_text texts[2]{};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = key_title;
    texts[0].text = value_title;
    // One text is stored plain and the other compressed, which gives the file both a tEXt and a
    // zTXt chunk.
    texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    texts[1].key = key_comment;
    texts[1].text = value_comment;
    png_set_text(png, info, texts, 2);
    png_set_gAMA(png, info, 1.0 / 2.2);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_time time{2024, 5, 6, 7, 8, 9};
    png_set_tIME(png, info, &time);
  }
  // Writes the chunks set so far, so the setters above must have run. png_write_image then takes
  // complete rows and, for an interlaced image, splits them into the seven passes itself.
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Builds the packed rows from the pattern and lets libpng write the file. If libpng fails, the
// test is marked as failed and the result is empty.
Bytes encode_fixture(const FixtureImage& image) {
  const int channels = channels_of(image.color_type);
  // Rounded up to whole bytes: 64 one-bit samples take 8 bytes, and 65 would take 9.
  const std::size_t row_bytes =
      (std::size_t{image.width} * static_cast<std::size_t>(channels * image.bit_depth) + 7) / 8;
  // Zero-filled because put_sample ORs the small bit depths into place.
  std::vector<Bytes> rows(image.height, Bytes(row_bytes, 0));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // The pattern must have at least one entry, and each entry at least as many samples as the
      // colour type has channels.
      const auto& pixel = image.pattern[pattern_index(x, y, image.pattern.size())];
      for (int c = 0; c < channels; ++c) {
        put_sample(rows[y], std::size_t{x} * static_cast<std::size_t>(channels) + c,
                   image.bit_depth, pixel[static_cast<std::size_t>(c)]);
      }
    }
  }
  // Holds pointers into rows, so rows must neither grow nor go away until write_fixture returns.
  std::vector<png_bytep> row_pointers;
  for (auto& row : rows) {
    row_pointers.push_back(row.data());
  }
  // With no handlers given, libpng uses its own error handler, which ends in the longjmp that
  // write_fixture catches.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  const bool ok = write_fixture(png, info, &image, row_pointers.data(), &out);
  // Runs on success and failure alike, before ok is examined, so neither path leaks the libpng
  // structures.
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    ADD_FAILURE() << "fixture encoder failed";
    return {};
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Hand-made chunks, for files that libpng would refuse to write.

void put_u32(Bytes& out, std::uint32_t value) {
  // High byte first, as PNG stores its integers: 0x01020304 becomes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Builds a complete chunk: length, type, data, CRC. Type must point to at least four characters.
Bytes chunk(const char* type, const Bytes& data) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, hence a separate body.
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return out;
}

// Takes any values, valid or not, so a test can announce a bit depth of 3 or a width of 0. The
// last three bytes are the compression method, the filter method and the interlace flag.
Bytes ihdr_data(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type) {
  Bytes data;
  put_u32(data, width);
  put_u32(data, height);
  data.insert(data.end(), {static_cast<std::uint8_t>(bit_depth),
                           static_cast<std::uint8_t>(color_type), 0, 0, 0});
  return data;
}

// Signature, IHDR, the extra chunks, one IDAT holding a small valid zlib stream, IEND.
Bytes craft_png(const Bytes& ihdr, const std::vector<Bytes>& extra_chunks = {}) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes ihdr_chunk = chunk("IHDR", ihdr);
  out.insert(out.end(), ihdr_chunk.begin(), ihdr_chunk.end());
  for (const auto& extra : extra_chunks) {
    out.insert(out.end(), extra.begin(), extra.end());
  }
  // The data is 256 zero bytes whatever the header says. An 8192-wide 16-bit RGBA row needs 1 +
  // 8192 * 8 = 65537 bytes, so such an image runs out of data in its first row.
  Bytes raw(256, 0);
  Bytes compressed(compressBound(static_cast<uLong>(raw.size())));
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize then trims to.
  uLongf compressed_size = static_cast<uLongf>(compressed.size());
  compress(compressed.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size()));
  compressed.resize(compressed_size);
  for (const auto& tail : {chunk("IDAT", compressed), chunk("IEND", {})}) {
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

// A private ancillary chunk placed right after IHDR; decoders skip it.
Bytes with_filler_chunk(Bytes png, std::size_t total_size) {
  // The 12 bytes are the filler's own length, type and CRC. total_size must be at least png.size()
  // + 12, or the unsigned subtraction wraps round to a huge size.
  const std::size_t data_size = total_size - png.size() - 12;
  const Bytes filler = chunk("prIv", Bytes(data_size, 'x'));
  // Offset 33 is the end of the header: 8 bytes of signature, then 4 + 4 + 13 + 4 for the IHDR
  // chunk.
  png.insert(png.begin() + 33, filler.begin(), filler.end());
  return png;
}

// ---------------------------------------------------------------------------------------------
// Reading the output back.

struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a file into chunks without looking at the CRCs; when the output is checked, reading it
// with libpng covers those.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  // Starts past the 8-byte signature.
  std::size_t pos = 8;
  // 12 bytes make the smallest chunk, one with no data such as IEND.
  while (pos + 12 <= png.size()) {
    const std::uint32_t length =
        (std::uint32_t{png[pos]} << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    // A length that points past the end stops the walk. pos then differs from the file size and
    // the check after the loop fails, as it also does for stray bytes at the end.
    if (pos + 12 + length > png.size()) {
      break;
    }
    chunks.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                      Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + length)});
    pos += 12 + length;
  }
  EXPECT_EQ(pos, png.size()) << "chunks do not fill the file";
  return chunks;
}

// A libpng error callback must not return. The failure is recorded in a full statement first, so
// its temporary objects are gone before the jump to the setjmp in read_rgba.
void read_error(png_structp png, png_const_charp message) {
  ADD_FAILURE() << "libpng could not read the output: " << message;
  png_longjmp(png, 1);
}

// Read callback over memory: the io pointer is a pair of the buffer and the position reached so
// far.
void read_from(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(png));
  // libpng expects exactly count bytes or an error, so a short buffer raises one instead of
  // handing over part of the data.
  if (source->second + count > source->first->size()) {
    png_error(png, "end of data");
  }
  std::memcpy(out, source->first->data() + source->second, count);
  source->second += count;
}

// Plain libpng read without transforms; the output must already be 8-bit RGBA of at most 64x64.
bool read_rgba(png_structp png, png_infop info, std::pair<const Bytes*, std::size_t>* source,
               std::uint8_t* pixels, std::uint32_t* width, std::uint32_t* height) {
  // Catches the jumps from read_error. The pixel buffer and the source belong to decode_output, so
  // nothing with a destructor is skipped here.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_read_fn(png, source, read_from);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  // Must come before the rows are set up: the row array has 64 entries and the buffer 64 * 64 * 4
  // bytes, so a larger image would be written past both.
  if (*width != 64 || *height > 64 || png_get_bit_depth(png, info) != 8 ||
      png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_error(png, "not a non-interlaced 8-bit RGBA image of width 64");
  }
  png_bytep rows[64];
  for (std::uint32_t y = 0; y < *height; ++y) {
    // Rows lie 64 * 4 = 256 bytes apart, so row 2 starts at byte 512.
    rows[y] = pixels + std::size_t{y} * 64 * 4;
  }
  png_read_image(png, rows);
  // Reads on through IEND, so a damaged or missing end of the file counts as a failure too.
  png_read_end(png, nullptr);
  return true;
}

// Returns the pixels row by row, or an empty vector when libpng rejects the file; read_error has
// then already marked the test as failed.
std::vector<Rgba> decode_output(const Bytes& png, std::uint32_t* width, std::uint32_t* height) {
  std::pair<const Bytes*, std::size_t> source{&png, 0};
  std::array<std::uint8_t, 64 * 64 * 4> pixels{};
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, read_error, nullptr);
  png_infop info = png_create_info_struct(reader);
  const bool ok = read_rgba(reader, info, &source, pixels.data(), width, height);
  png_destroy_read_struct(&reader, &info, nullptr);
  std::vector<Rgba> out;
  if (!ok) {
    return out;
  }
  for (std::size_t i = 0; i < std::size_t{*width} * *height; ++i) {
    out.push_back({pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]});
  }
  return out;
}

// Reads four bytes, high byte first. The caller makes sure that pos + 4 does not pass the end. The
// first operand is unsigned, so the whole expression is too.
std::uint32_t read_u32(const Bytes& data, std::size_t pos) {
  return (std::uint32_t{data[pos]} << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) |
         data[pos + 3];
}

// Picks whichever of left, above and upper-left is nearest to a + b - c. For a = 10, b = 20, c =
// 12 the target is 18, the distances are 8, 2 and 6, and the result is 20. Ties go to a, then b,
// and that order is part of the PNG format.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) {
    return a;
  }
  return pb <= pc ? b : c;
}

// The bytes that filter `type` (1 Sub, 2 Up, 3 Average, 4 Paeth) makes of one RGBA row.
Bytes apply_filter(int type, const Bytes& row, const Bytes& previous) {
  // Each byte is predicted from the same channel of its neighbours, 4 bytes back for the pixel on
  // the left. Neighbours outside the image count as 0, so the caller passes a zero row as previous
  // for the first row. Both rows must have the same length.
  Bytes out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    const int b = previous[i];
    const int c = i >= 4 ? previous[i - 4] : 0;
    int predictor = 0;
    switch (type) {
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        // The sum is taken in int, so it does not wrap at 256: 200 and 100 give 150.
        predictor = (a + b) / 2;
        break;
      default:
        predictor = paeth(a, b, c);
        break;
    }
    // The difference wraps modulo 256: a byte of 5 with a predictor of 10 is stored as 251.
    out[i] = static_cast<std::uint8_t>(row[i] - predictor);
  }
  return out;
}

// Treats each filtered byte as a signed difference and adds up its distance from 0: 251 counts as
// 5 and 128 as 128. A small sum suggests a row that compresses well.
std::uint64_t magnitude_sum(const Bytes& filtered) {
  std::uint64_t sum = 0;
  for (std::uint8_t v : filtered) {
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

// Everything fixed about the output file: chunk set, header, zlib level, row filters, pixels.
void expect_normalised(const Bytes& png, std::uint32_t height, const std::vector<Rgba>& expected) {
  // The ASSERT checks return from this function only; a caller that does more work afterwards
  // carries on.
  ASSERT_GE(png.size(), 8u);
  EXPECT_LE(png.size(), 32768u);
  const auto chunks = chunks_of(png);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  Bytes zlib_stream;
  // The image data may be split over several IDAT chunks, but together they form one zlib stream,
  // so they are joined in file order. The first and last chunks were checked above and are left
  // out.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT") << "unexpected chunk in the output";
    zlib_stream.insert(zlib_stream.end(), chunks[i].data.begin(), chunks[i].data.end());
  }

  // Width is in bytes 0 to 3 and height in bytes 4 to 7, followed by five single-byte fields.
  const Bytes& ihdr = chunks.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(read_u32(ihdr, 0), 64u);
  EXPECT_EQ(read_u32(ihdr, 4), height);
  EXPECT_EQ(ihdr[8], 8) << "bit depth";
  EXPECT_EQ(ihdr[9], 6) << "colour type";
  EXPECT_EQ(ihdr[10], 0) << "compression method";
  EXPECT_EQ(ihdr[11], 0) << "filter method";
  EXPECT_EQ(ihdr[12], 0) << "interlace";

  // zlib records the level class in the header: 3 is "maximum compression" (levels 7 to 9),
  // while libpng's default level would show 2.
  ASSERT_GE(zlib_stream.size(), 2u);
  // The low four bits of the first byte name the method, and the top two bits of the second byte
  // the level class: 0xDA >> 6 is 3, 0x9C >> 6 is 2.
  EXPECT_EQ(zlib_stream[0] & 0x0F, 8) << "deflate";
  EXPECT_EQ(zlib_stream[1] >> 6, 3) << "compression level class";

  std::uint32_t width = 0;
  std::uint32_t decoded_height = 0;
  const std::vector<Rgba> pixels = decode_output(png, &width, &decoded_height);
  // Also stops here when decoding failed and the vector is empty, before the loops index into it.
  ASSERT_EQ(pixels.size(), std::size_t{64} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // Expected colours repeat by the same formula as the fixture's samples, so the list needs
      // one entry per pattern entry, in the same order.
      const Rgba& want = expected[pattern_index(x, y, expected.size())];
      const Rgba& got = pixels[std::size_t{y} * 64 + x];
      ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
    }
  }

  // Every row uses one of Sub, Up, Average, Paeth, and the one with the least sum of signed
  // magnitudes among them.
  const std::size_t stride = 1 + 64 * 4;
  // One byte larger than a correct image needs, so a stream with a byte too many shows up in the
  // size check below.
  Bytes filtered(stride * height + 1);
  uLongf filtered_size = static_cast<uLongf>(filtered.size());
  ASSERT_EQ(uncompress(filtered.data(), &filtered_size, zlib_stream.data(),
                       static_cast<uLong>(zlib_stream.size())),
            Z_OK);
  ASSERT_EQ(filtered_size, stride * height);
  // Filters treat the row above the first one as all zeros.
  Bytes previous(64 * 4, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    Bytes row;
    for (std::uint32_t x = 0; x < 64; ++x) {
      const Rgba& p = pixels[std::size_t{y} * 64 + x];
      row.insert(row.end(), p.begin(), p.end());
    }
    const int used = filtered[y * stride];
    ASSERT_TRUE(used >= 1 && used <= 4) << "row " << y << " uses filter " << used;
    const Bytes stored(filtered.begin() + y * stride + 1, filtered.begin() + (y + 1) * stride);
    // Refilters the decoded pixels and compares them with the bytes in the stream, so the filter
    // number and the stored data must agree.
    ASSERT_EQ(stored, apply_filter(used, row, previous)) << "row " << y;
    // Compares sums rather than filter numbers, because two filters can tie for the least sum and
    // either is then accepted.
    std::uint64_t best = UINT64_MAX;
    for (int type = 1; type <= 4; ++type) {
      best = std::min(best, magnitude_sum(apply_filter(type, row, previous)));
    }
    EXPECT_EQ(magnitude_sum(stored), best) << "row " << y << " filter " << used;
    // Prediction works from the unfiltered row above, so the pixels are kept here, not the stored
    // bytes.
    previous = row;
  }
}

// ---------------------------------------------------------------------------------------------
// Conversion of every colour type and bit depth.

struct ConversionCase {
  // Becomes part of the test's name, so it must be unique in the list and use only letters, digits
  // and underscores.
  std::string name;
  FixtureImage image;
  std::vector<Rgba> expected;  // one per pattern entry
};

// GoogleTest finds this overload by argument type and prints the case's name instead of dumping
// the bytes of the structure.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

FixtureImage image_of(int color_type, int bit_depth,
                      std::vector<std::vector<std::uint16_t>> pattern) {
  FixtureImage image;
  image.color_type = color_type;
  image.bit_depth = bit_depth;
  image.pattern = std::move(pattern);
  return image;
}

// This helper and the ones after it take an image by value and return the changed copy, so they
// can be nested inside a case. An empty alpha list leaves the image without tRNS.
FixtureImage with_palette(FixtureImage image, std::vector<png_color> palette,
                          std::vector<png_byte> alpha = {}) {
  image.palette = std::move(palette);
  image.palette_alpha = std::move(alpha);
  return image;
}

FixtureImage with_trns(FixtureImage image, std::vector<std::uint16_t> colour) {
  image.trns_colour = std::move(colour);
  return image;
}

// Takes the height as well, so one call covers both accepted sizes, 64x64 and 64x32.
FixtureImage interlaced(FixtureImage image, std::uint32_t height = 64) {
  image.interlaced = true;
  image.height = height;
  return image;
}

FixtureImage short_image(FixtureImage image) {
  image.height = 32;
  return image;
}

constexpr int grey_type = PNG_COLOR_TYPE_GRAY;
constexpr int grey_alpha_type = PNG_COLOR_TYPE_GRAY_ALPHA;
constexpr int rgb_type = PNG_COLOR_TYPE_RGB;
constexpr int rgba_type = PNG_COLOR_TYPE_RGB_ALPHA;
constexpr int palette_type = PNG_COLOR_TYPE_PALETTE;

const std::vector<png_color> three_colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Each entry differs from the others, so a wrong index shows: entry 2 is (32, 253, 6) and entry 15
// is (240, 240, 45).
std::vector<png_color> sixteen_colours() {
  std::vector<png_color> colours;
  for (int i = 0; i < 16; ++i) {
    colours.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i),
                       static_cast<png_byte>(i * 3)});
  }
  return colours;
}

// Each case pairs sample values with the 8-bit RGBA they must turn into, entry by entry. Small
// grey depths spread over the full range, so 2-bit samples are multiplied by 85 and 4-bit ones by
// 17: 9 becomes 153. A 16-bit sample is divided by 257 and rounded: 0x0080 is 128 / 257, just
// under a half, and gives 0, while 0x0081 gives 1.
std::vector<ConversionCase> conversion_cases() {
  // In the grey and RGB cases with tRNS, only a pixel whose stored samples all equal the named
  // colour becomes transparent, and it keeps its colour: 2-bit grey 1 comes out as 85, 85, 85 with
  // alpha 0. Images without transparency get alpha 255.
  return {
      {"grey1", image_of(grey_type, 1, {{0}, {1}}), {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey2",
       image_of(grey_type, 2, {{0}, {1}, {2}, {3}}),
       {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
      {"grey4",
       image_of(grey_type, 4, {{0}, {1}, {9}, {15}}),
       {{0, 0, 0, 255}, {17, 17, 17, 255}, {153, 153, 153, 255}, {255, 255, 255, 255}}},
      {"grey8_64x32",
       short_image(image_of(grey_type, 8, {{0}, {7}, {128}, {255}})),
       {{0, 0, 0, 255}, {7, 7, 7, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}},
      // Rounded, not the high byte: 0x0080 -> 0, 0x0081 -> 1, 0x00FF -> 1, 0xFF00 -> 254.
      {"grey16",
       image_of(grey_type, 16,
                {{0x0000}, {0x0080}, {0x0081}, {0x00FF}, {0x8080}, {0xFF00}, {0xFFFF}}),
       {{0, 0, 0, 255},
        {0, 0, 0, 255},
        {1, 1, 1, 255},
        {1, 1, 1, 255},
        {128, 128, 128, 255},
        {254, 254, 254, 255},
        {255, 255, 255, 255}}},
      {"grey_alpha8",
       image_of(grey_alpha_type, 8, {{10, 0}, {200, 128}, {255, 255}}),
       {{10, 10, 10, 0}, {200, 200, 200, 128}, {255, 255, 255, 255}}},
      {"grey_alpha16",
       image_of(grey_alpha_type, 16, {{0x00FF, 0xFF00}, {0xFFFF, 0x0000}, {0x8080, 0x0081}}),
       {{1, 1, 1, 254}, {255, 255, 255, 0}, {128, 128, 128, 1}}},
      {"rgb8",
       image_of(rgb_type, 8, {{1, 2, 3}, {250, 128, 0}}),
       {{1, 2, 3, 255}, {250, 128, 0, 255}}},
      {"rgb16",
       image_of(rgb_type, 16, {{0x00FF, 0x8080, 0xFF00}, {0xFFFF, 0x0000, 0x0081}}),
       {{1, 128, 254, 255}, {255, 0, 1, 255}}},
      {"rgba8",
       image_of(rgba_type, 8, {{1, 2, 3, 4}, {255, 0, 128, 0}, {9, 8, 7, 255}}),
       {{1, 2, 3, 4}, {255, 0, 128, 0}, {9, 8, 7, 255}}},
      {"rgba8_64x32",
       short_image(image_of(rgba_type, 8, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}})),
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}},
      {"rgba16",
       image_of(rgba_type, 16,
                {{0x00FF, 0x8080, 0xFF00, 0xFFFF}, {0xFFFF, 0xFF00, 0x8080, 0x00FF}}),
       {{1, 128, 254, 255}, {255, 254, 128, 1}}},
      {"palette8",
       with_palette(image_of(palette_type, 8, {{0}, {1}, {2}}), three_colours),
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}},
      // The chunk is shorter than the palette: entry 2 stays opaque.
      {"palette8_trns",
       with_palette(image_of(palette_type, 8, {{0}, {1}, {2}}), three_colours, {0, 128}),
       {{255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}}},
      {"palette1_trns",
       with_palette(image_of(palette_type, 1, {{0}, {1}}), {{10, 20, 30}, {40, 50, 60}}, {0}),
       {{10, 20, 30, 0}, {40, 50, 60, 255}}},
      {"palette2",
       with_palette(image_of(palette_type, 2, {{3}, {0}, {2}, {1}}),
                    {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {200, 100, 50}}),
       {{200, 100, 50, 255}, {1, 1, 1, 255}, {3, 3, 3, 255}, {2, 2, 2, 255}}},
      {"palette4_trns",
       with_palette(image_of(palette_type, 4, {{0}, {2}, {15}, {3}}), sixteen_colours(),
                    {7, 0, 99}),
       {{0, 255, 0, 7}, {32, 253, 6, 99}, {240, 240, 45, 255}, {48, 252, 9, 255}}},
      {"grey8_trns",
       with_trns(image_of(grey_type, 8, {{7}, {8}, {0}}), {7}),
       {{7, 7, 7, 0}, {8, 8, 8, 255}, {0, 0, 0, 255}}},
      {"grey2_trns",
       with_trns(image_of(grey_type, 2, {{1}, {2}}), {1}),
       {{85, 85, 85, 0}, {170, 170, 170, 255}}},
      // All three reduce to 18: transparency follows the full 16-bit value.
      {"grey16_trns",
       with_trns(image_of(grey_type, 16, {{0x1234}, {0x1235}, {0x1233}}), {0x1234}),
       {{18, 18, 18, 0}, {18, 18, 18, 255}, {18, 18, 18, 255}}},
      {"rgb8_trns",
       with_trns(image_of(rgb_type, 8, {{10, 20, 30}, {10, 20, 31}, {11, 20, 30}}), {10, 20, 30}),
       {{10, 20, 30, 0}, {10, 20, 31, 255}, {11, 20, 30, 255}}},
      {"rgb16_trns",
       with_trns(image_of(rgb_type, 16, {{0x0102, 0x0304, 0x0506}, {0x0102, 0x0304, 0x0507}}),
                 {0x0102, 0x0304, 0x0506}),
       {{1, 3, 5, 0}, {1, 3, 5, 255}}},
      {"interlaced_rgba8",
       interlaced(image_of(rgba_type, 8,
                           {{1, 2, 3, 4},
                            {5, 6, 7, 8},
                            {9, 10, 11, 12},
                            {13, 14, 15, 16},
                            {17, 18, 19, 20},
                            {21, 22, 23, 24},
                            {25, 26, 27, 28}})),
       {{1, 2, 3, 4},
        {5, 6, 7, 8},
        {9, 10, 11, 12},
        {13, 14, 15, 16},
        {17, 18, 19, 20},
        {21, 22, 23, 24},
        {25, 26, 27, 28}}},
      {"interlaced_grey1",
       interlaced(image_of(grey_type, 1, {{0}, {1}, {1}, {0}, {1}})),
       {{0, 0, 0, 255},
        {255, 255, 255, 255},
        {255, 255, 255, 255},
        {0, 0, 0, 255},
        {255, 255, 255, 255}}},
      {"interlaced_palette4_trns",
       interlaced(with_palette(image_of(palette_type, 4, {{0}, {2}, {15}, {3}, {1}}),
                               sixteen_colours(), {7, 0, 99})),
       {{0, 255, 0, 7}, {32, 253, 6, 99}, {240, 240, 45, 255}, {48, 252, 9, 255}, {16, 254, 3, 0}}},
      {"interlaced_rgb16_64x32",
       interlaced(
           image_of(rgb_type, 16, {{0x00FF, 0x8080, 0xFF00}, {0xFFFF, 0x0000, 0x0081}, {1, 2, 3}}),
           32),
       {{1, 128, 254, 255}, {255, 0, 1, 255}, {0, 0, 0, 255}}},
  };
}

class SkinPngConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SkinPngConversion, ComesOutAsEightBitRgbaWithTheSamePixels) {
  const ConversionCase& c = GetParam();
  const Bytes input = encode_fixture(c.image);
  ASSERT_FALSE(input.empty());
  // Confirms that libpng wrote the form the case asks for. Otherwise a conversion could pass
  // without its colour type, depth or interlacing ever being exercised.
  const auto chunks = chunks_of(input);
  ASSERT_EQ(chunks.front().data[9], c.image.color_type) << "fixture colour type";
  ASSERT_EQ(chunks.front().data[8], c.image.bit_depth) << "fixture bit depth";
  ASSERT_EQ(chunks.front().data[12], c.image.interlaced ? 1 : 0) << "fixture interlace";

  const auto result = normalize_skin_png(input);
  // The streamed error() is evaluated only if the assertion fails, that is, only when there is an
  // error to read.
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_normalised(*result, c.image.height, c.expected);
}

INSTANTIATE_TEST_SUITE_P(AllForms, SkinPngConversion, ::testing::ValuesIn(conversion_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SkinPng, DropsEveryChunkButHeaderDataAndEnd) {
  FixtureImage image = image_of(rgba_type, 8, {{1, 2, 3, 4}, {250, 251, 252, 253}});
  image.ancillary = true;
  const Bytes input = encode_fixture(image);
  std::vector<std::string> input_types;
  for (const auto& c : chunks_of(input)) {
    input_types.push_back(c.type);
  }
  // Without this check the test would also pass on an input that never had the chunks it expects
  // to be dropped.
  for (const char* type : {"tEXt", "zTXt", "gAMA", "pHYs", "tIME"}) {
    ASSERT_NE(std::find(input_types.begin(), input_types.end(), type), input_types.end())
        << "fixture lacks " << type;
  }

  // Adds 40 bytes, which is a chunk with 28 bytes of data. expect_normalised then accepts nothing
  // but IDAT between the header and the end.
  const auto result = normalize_skin_png(with_filler_chunk(input, input.size() + 40));
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_normalised(*result, 64, {{1, 2, 3, 4}, {250, 251, 252, 253}});
}

TEST(SkinPng, AcceptsExactly32768BytesAndRefusesOneMore) {
  const Bytes base = encode_fixture(image_of(rgba_type, 8, {{9, 8, 7, 6}}));
  // with_filler_chunk needs room for its 12 bytes of framing, or its size calculation wraps round.
  ASSERT_LT(base.size() + 12, 32768u);

  const auto at_cap = normalize_skin_png(with_filler_chunk(base, 32768));
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
  expect_normalised(*at_cap, 64, {{9, 8, 7, 6}});

  const Bytes over_cap = with_filler_chunk(base, 32769);
  // Makes sure the file is exactly one byte over the limit, so the refusal below tests the
  // boundary itself.
  ASSERT_EQ(over_cap.size(), 32769u);
  EXPECT_EQ(normalize_skin_png(over_cap).error(), "PNG слишком большой (>32 КБ)");
}

// ---------------------------------------------------------------------------------------------
// Refusals with a fixed text.

struct RefusalCase {
  std::string name;
  Bytes input;
  // The complete error text, compared for equality rather than searched for a part.
  std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Produces a valid file of the given size, so its dimensions are the only ground for refusing it.
Bytes sized_image(std::uint32_t width, std::uint32_t height) {
  FixtureImage image = image_of(rgba_type, 8, {{1, 2, 3, 255}});
  image.width = width;
  image.height = height;
  return encode_fixture(image);
}

Bytes signature_then(Bytes rest) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The cases also fix the order of the checks. 32768 zero bytes are reported as not a PNG, but
// 32769 as too large, so the length is judged before the signature. A signature with 32761 zeros
// after it is 8 + 32761 = 32769 bytes, again one over.
std::vector<RefusalCase> refusal_cases() {
  const std::string not_png = "Это не PNG-файл";
  const std::string too_large = "PNG слишком большой (>32 КБ)";
  const std::string size_text = "Скин должен быть 64×64 или 64×32, а у тебя ";
  Bytes huge_garbage(40000, 0xAB);
  FixtureImage interlaced_128 = image_of(rgba_type, 8, {{1, 2, 3, 255}});
  interlaced_128.width = 128;
  interlaced_128.height = 128;
  interlaced_128.interlaced = true;
  return {
      {"empty", {}, not_png},
      {"seven_signature_bytes", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, not_png},
      {"jpeg_start", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46}, not_png},
      {"signature_with_last_byte_wrong", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, not_png},
      {"zeros_at_cap", Bytes(32768, 0), not_png},
      {"zeros_over_cap", Bytes(32769, 0), too_large},
      {"signature_then_zeros_over_cap", signature_then(Bytes(32761, 0)), too_large},
      {"forty_thousand_bytes", huge_garbage, too_large},
      {"64x48", sized_image(64, 48), size_text + "64×48"},
      {"32x64_width_first", sized_image(32, 64), size_text + "32×64"},
      {"65x64", sized_image(65, 64), size_text + "65×64"},
      {"64x63", sized_image(64, 63), size_text + "64×63"},
      {"64x33", sized_image(64, 33), size_text + "64×33"},
      {"1x1", sized_image(1, 1), size_text + "1×1"},
      // A whole image of another size decodes to its end first, interlaced too.
      {"interlaced_128x128", encode_fixture(interlaced_128), size_text + "128×128"},
  };
}

class SkinPngRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SkinPngRefusal, AnswersTheFixedText) {
  const RefusalCase& c = GetParam();
  const auto result = normalize_skin_png(c.input);
  // Has to stop the test on an unexpected success, because error() may be read only when there is
  // no value.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SkinPngRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Decoder failures: the read text followed by the decoder's description.

struct ReadFailureCase {
  std::string name;
  Bytes input;
  std::string description_part;  // empty: any non-empty description
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

// Meant for sizes below the current length; a larger one would pad the file with zeros instead.
Bytes cut(Bytes png, std::size_t size) {
  png.resize(size);
  return png;
}

// Changes the lowest bit of one byte and leaves the stored CRC as it was, so the chunk no longer
// matches its checksum.
Bytes flipped(Bytes png, std::size_t pos) {
  png[pos] ^= 0x01;
  return png;
}

// Works on the bare 13 bytes of header data, before chunk() computes the CRC, so the changed
// header still has a correct checksum.
Bytes interlaced_header(Bytes ihdr) {
  ihdr[12] = 1;
  return ihdr;
}

// Collects files that start with a correct signature but cannot be decoded: cut short, damaged,
// invalid in the header, or announcing more pixels than the data or the decoder's limit allows.
std::vector<ReadFailureCase> read_failure_cases() {
  const Bytes valid = encode_fixture(image_of(rgba_type, 8, {{1, 2, 3, 4}, {200, 100, 0, 255}}));
  // Equals 41. The cases add small offsets to it to land inside the compressed data of a fixture
  // with no chunk between IHDR and IDAT.
  const std::size_t idat_data = 33 + 8;  // signature + IHDR chunk, then IDAT length and type
  // One alpha value of 0 makes palette entry 0 transparent, which is enough to turn the expanded
  // pixels from RGB into RGBA.
  const Bytes trns = chunk("tRNS", {0});
  const Bytes palette = chunk("PLTE", {1, 2, 3, 4, 5, 6});
  const Bytes grey_trns = chunk("tRNS", {0x12, 0x34});
  // The numbers are the expanded image size in bytes: 20000 * 20000 * 4 is 1600000000, and 12000 *
  // 12000 at two 16-bit channels is 576000000. Cutting 12 bytes off the end removes exactly the
  // IEND chunk.
  return {
      {"cut_after_signature", cut(valid, 8), ""},
      {"cut_inside_header", cut(valid, 20), ""},
      {"cut_after_header", cut(valid, 33), ""},
      {"cut_inside_image_data", cut(valid, idat_data + 10), ""},
      {"cut_before_end_chunk", cut(valid, valid.size() - 12), ""},
      // The size test comes after a complete decode: an image of another size whose data is
      // cut short, or damaged, is a failure to read it.
      {"64x48_cut_in_its_image_data", cut(sized_image(64, 48), idat_data + 2), ""},
      {"128x128_cut_in_its_image_data", cut(sized_image(128, 128), idat_data + 10), ""},
      {"128x128_cut_before_end_chunk",
       cut(sized_image(128, 128), sized_image(128, 128).size() - 12), ""},
      {"128x128_image_data_crc_wrong", flipped(sized_image(128, 128), idat_data + 5), ""},
      // A header announcing far more rows than its data holds.
      {"rgba16_8192x8192_without_its_rows", craft_png(ihdr_data(8192, 8192, 16, rgba_type)), ""},
      {"interlaced_rgba16_8192x8192_without_its_rows",
       craft_png(interlaced_header(ihdr_data(8192, 8192, 16, rgba_type))), ""},
      {"cut_inside_end_chunk", cut(valid, valid.size() - 2), ""},
      {"header_crc_wrong", flipped(valid, 20), ""},
      {"image_data_crc_wrong", flipped(valid, idat_data + 5), ""},
      {"bit_depth_3", craft_png(ihdr_data(64, 64, 3, rgba_type)), ""},
      {"width_0", craft_png(ihdr_data(0, 64, 8, rgba_type)), ""},
      {"rgba_100000x100000", craft_png(ihdr_data(100000, 100000, 8, rgba_type)), "40000000000"},
      {"rgba_20000x20000", craft_png(ihdr_data(20000, 20000, 8, rgba_type)), "1600000000"},
      // Counted in the expanded form: 32 MB as stored, 1 GB once the palette and tRNS apply.
      {"palette1_trns_16000x16000",
       craft_png(ihdr_data(16000, 16000, 1, palette_type), {palette, trns}), "1024000000"},
      // 288 MB as grey, 576 MB once tRNS adds an alpha channel.
      {"grey16_trns_12000x12000", craft_png(ihdr_data(12000, 12000, 16, grey_type), {grey_trns}),
       "576000000"},
  };
}

class SkinPngReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(SkinPngReadFailure, AnswersTheReadTextWithTheDecodersDescription) {
  const ReadFailureCase& c = GetParam();
  const auto result = normalize_skin_png(c.input);
  ASSERT_FALSE(result.has_value());
  const std::string& text = result.error();
  ASSERT_TRUE(text.starts_with(read_prefix)) << text;
  EXPECT_GT(text.size(), read_prefix.size()) << "no description";
  if (!c.description_part.empty()) {
    // The space in front keeps the number from matching the tail of a longer one, and the word
    // after it ties it to a byte count.
    EXPECT_NE(text.find(" " + c.description_part + " bytes"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SkinPngReadFailure, ::testing::ValuesIn(read_failure_cases()),
                         [](const auto& info) { return info.param.name; });

// A one-colour 1-bit palette image of 1,000,000x128 (libpng's widest) packs into 16 KB and
// expands to 384 MB of RGB, within the decoder's limit. It decodes to its end before its size
// is refused, one row at a time, its pixels never kept.
Bytes one_colour_palette_png(std::uint32_t width, std::uint32_t height, bool interlaced) {
  // One bit per pixel, so a row of 1,000,000 pixels packs into 125,000 bytes plus its filter byte.
  Bytes ihdr = ihdr_data(width, height, 1, palette_type);
  ihdr[12] = interlaced ? 1 : 0;
  // Every row of every pass: a filter byte of 0 and the row's packed pixels, all 0.
  Bytes raw;
  // Only the total length has to be worked out, since every byte is 0. A plain image counts as one
  // pass: 128 rows of 125,001 bytes make 16,000,128.
  for (std::size_t p = 0; p < (interlaced ? 7u : 1u); ++p) {
    // Where each Adam7 pass starts and how far it steps, first for columns, then for rows.
    constexpr std::array<std::uint32_t, 7> first_column = {0, 4, 0, 2, 0, 1, 0};
    constexpr std::array<std::uint32_t, 7> column_step = {8, 8, 4, 4, 2, 2, 1};
    constexpr std::array<std::uint32_t, 7> first_row = {0, 0, 4, 0, 2, 0, 1};
    constexpr std::array<std::uint32_t, 7> row_step = {8, 8, 8, 4, 4, 2, 2};
    // Columns in the pass, rounded up. For width 1,000,000 the second pass starts at column 4 and
    // takes each 8th: (1000000 - 4 + 7) / 8 = 125000. Adding the step less one is at least the
    // starting column, so the unsigned arithmetic comes out right for small widths too.
    const std::uint32_t columns =
        interlaced ? (width - first_column[p] + column_step[p] - 1) / column_step[p] : width;
    // The same for rows: with height 128 the third pass starts at row 4 and takes (128 - 4 + 7) /
    // 8 = 16 rows.
    const std::uint32_t rows =
        interlaced ? (height - first_row[p] + row_step[p] - 1) / row_step[p] : height;
    raw.resize(raw.size() + std::size_t{rows} * (1 + (std::size_t{columns} + 7) / 8), 0);
  }
  Bytes compressed(compressBound(static_cast<uLong>(raw.size())));
  uLongf compressed_size = static_cast<uLongf>(compressed.size());
  // Uses the highest level because the whole file has to stay under the 32768-byte limit, or it
  // would be refused for its length before any decoding.
  compress2(compressed.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  compressed.resize(compressed_size);
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Two palette entries are defined, but with all packed bits 0 every pixel uses the first.
  for (const auto& c : {chunk("IHDR", ihdr), chunk("PLTE", {0, 0, 0, 255, 255, 255}),
                        chunk("IDAT", compressed), chunk("IEND", {})}) {
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

TEST(SkinPng, RefusesTheSizeAfterDecodingWithoutKeepingThePixels) {
  const std::string size_text = "Скин должен быть 64×64 или 64×32, а у тебя ";
  const struct {
    const char* name;
    // Inputs are built here, before watching starts, so the 16 MB of raw data needed to make them
    // is not measured.
    Bytes input;
  } cases[] = {
      {"palette1_1000000x128", one_colour_palette_png(1000000, 128, false)},
      {"interlaced_palette1_1000000x128", one_colour_palette_png(1000000, 128, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the point of the test: a longer input would get the file-size refusal and never reach
    // the decoder.
    ASSERT_LT(c.input.size(), std::size_t{32768});
    // Reset, start, call, stop, in that order. Watching ends before the assertions, so the strings
    // GoogleTest and the comparisons allocate do not count.
    g_largest_allocation = 0;
    g_watch_allocations = true;
    const auto result = normalize_skin_png(c.input);
    g_watch_allocations = false;
    ASSERT_FALSE(result.has_value());
    // Getting the size refusal rather than a read error shows that the decoder got through all the
    // data.
    EXPECT_EQ(result.error(), size_text + "1000000×128");
    // One row of 3 MB at most; the image would be 384 MB.
    EXPECT_LT(g_largest_allocation.load(), std::size_t{16} << 20);
  }

  // The same image cut inside its data is a failure to read it, not a size.
  Bytes cut_short = one_colour_palette_png(1000000, 128, false);
  // The last 200 bytes are the 12 of IEND, the 4 of the IDAT checksum and 184 of compressed data,
  // so the cut falls inside the image data.
  cut_short.resize(cut_short.size() - 200);
  const auto result = normalize_skin_png(cut_short);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(read_prefix)) << result.error();
}

}  // namespace
}  // namespace omra::account
