#include "account/skin_png.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace omra::account {

namespace {

constexpr std::size_t max_file_bytes = 32768;
constexpr std::uint64_t max_decoded_bytes = 512ull * 1024 * 1024;
constexpr std::size_t output_reserve = 2048;
constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};

constexpr const char* too_large_text = "PNG слишком большой (>32 КБ)";
constexpr const char* not_png_text = "Это не PNG-файл";
constexpr const char* read_text = "Не получилось прочитать PNG: ";
constexpr const char* image_size_text = "Скин должен быть 64×64 или 64×32, а у тебя ";
constexpr const char* encode_text = "Не получилось перекодировать PNG: ";
constexpr const char* still_too_large_text =
    "После нормализации PNG всё ещё >32 КБ — где-то странность";

// libpng reports every failure by longjmp. Everything below that a longjmp may cross (the
// callbacks and the read/write phases) keeps to plain C data, so no destructor is skipped;
// the owning C++ objects live in the callers, outside any setjmp frame.
struct PngReadIo {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char message[256];
};

struct PngWriteIo {
  std::vector<std::uint8_t>* out;
  char message[256];
};

void remember_message(char (&buffer)[256], png_const_charp message) {
  std::snprintf(buffer, sizeof buffer, "%s",
                message != nullptr && *message != '\0' ? message : "unknown libpng error");
}

void on_read_error(png_structp png, png_const_charp message) {
  remember_message(static_cast<PngReadIo*>(png_get_error_ptr(png))->message, message);
  png_longjmp(png, 1);
}

void on_write_error(png_structp png, png_const_charp message) {
  remember_message(static_cast<PngWriteIo*>(png_get_error_ptr(png))->message, message);
  png_longjmp(png, 1);
}

// Warnings are dropped: the function must not write anything anywhere.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t count) {
  auto* io = static_cast<PngReadIo*>(png_get_io_ptr(png));
  if (io->size - io->pos < count) {
    png_error(png, "unexpected end of PNG data");
  }
  std::memcpy(out, io->data + io->pos, count);
  io->pos += count;
}

void on_write(png_structp png, png_bytep data, std::size_t count) {
  auto* io = static_cast<PngWriteIo*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    io->out->insert(io->out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) {
    png_error(png, "out of memory");
  }
}

void on_flush(png_structp) {}

struct DecodedHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int channels;
  bool interlaced;
  std::size_t row_bytes;
};

// Reads up to the image data and sets up the expansion to 8 or 16 bits per sample with
// palette and tRNS turned into real channels; the header then describes the expanded form.
// Interlaced data is read pass by pass and put together here, so libpng never needs the
// whole image in memory before the data for it has arrived.
bool read_header(png_structp png, png_infop info, DecodedHeader* header) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_info(png, info);
  png_set_expand(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->channels = png_get_channels(png, info);
  header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_row(png, row, nullptr);
  return true;
}

// Reading on to the end chunk makes a file cut off after its image data a failure too.
bool read_end(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_end(png, info);
  return true;
}

bool write_rgba(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, 9);
  // No "None" filter: each row takes whichever of these four gives the smallest sum of
  // signed magnitudes, which is libpng's heuristic when several filters are allowed.
  png_set_filter(png, PNG_FILTER_TYPE_BASE,
                 PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

struct DecodedImage {
  std::uint32_t width;
  std::uint32_t height;
  int bit_depth;
  int channels;
  std::vector<std::uint8_t> pixels;
};

std::unexpected<std::string> read_failure(const std::string& description) {
  return std::unexpected(read_text + description);
}

std::vector<png_bytep> row_pointers(std::vector<std::uint8_t>& pixels, std::size_t row_bytes,
                                    std::uint32_t height) {
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = pixels.data() + std::size_t{y} * row_bytes;
  }
  return rows;
}

// One run of rows as the data stream holds them: the whole image, or one Adam7 pass (a
// smaller image of every n-th pixel). Passes without a pixel are not in the stream.
struct Pass {
  std::uint32_t columns;
  std::uint32_t rows;
  std::uint32_t first_column;
  std::uint32_t column_step;
  std::uint32_t first_row;
  std::uint32_t row_step;
};

// Adam7: where each pass starts and how far apart its pixels lie.
constexpr std::array<std::uint32_t, 7> adam7_first_column = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::uint32_t, 7> adam7_column_step = {8, 8, 4, 4, 2, 2, 1};
constexpr std::array<std::uint32_t, 7> adam7_first_row = {0, 0, 4, 0, 2, 0, 1};
constexpr std::array<std::uint32_t, 7> adam7_row_step = {8, 8, 8, 4, 4, 2, 2};

std::uint32_t samples_from(std::uint32_t size, std::uint32_t first, std::uint32_t step) {
  return size > first ? (size - first + step - 1) / step : 0;
}

std::vector<Pass> passes_of(const DecodedHeader& header) {
  if (!header.interlaced) {
    return {{header.width, header.height, 0, 1, 0, 1}};
  }
  std::vector<Pass> passes;
  for (std::size_t p = 0; p < 7; ++p) {
    const Pass pass{samples_from(header.width, adam7_first_column[p], adam7_column_step[p]),
                    samples_from(header.height, adam7_first_row[p], adam7_row_step[p]),
                    adam7_first_column[p],
                    adam7_column_step[p],
                    adam7_first_row[p],
                    adam7_row_step[p]};
    if (pass.columns != 0 && pass.rows != 0) {
      passes.push_back(pass);
    }
  }
  return passes;
}

// Places the pass images, stored one after the other, at their pixels in the full image.
std::vector<std::uint8_t> deinterlace(const std::vector<std::uint8_t>& stream,
                                      const std::vector<Pass>& passes, const DecodedHeader& header,
                                      std::size_t pixel_bytes) {
  std::vector<std::uint8_t> image(header.row_bytes * header.height);
  const std::uint8_t* in = stream.data();
  for (const Pass& pass : passes) {
    for (std::uint32_t y = 0; y < pass.rows; ++y) {
      const std::size_t out_row = std::size_t{pass.first_row} + std::size_t{y} * pass.row_step;
      for (std::uint32_t x = 0; x < pass.columns; ++x) {
        const std::size_t out_column =
            std::size_t{pass.first_column} + std::size_t{x} * pass.column_step;
        std::copy_n(in, pixel_bytes,
                    image.data() + out_row * header.row_bytes + out_column * pixel_bytes);
        in += pixel_bytes;
      }
    }
  }
  return image;
}

std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> input) {
  PngReadIo io{input.data(), input.size(), 0, {}};
  ReadHandles handles;
  handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_read_error, on_warning);
  if (handles.png == nullptr) {
    return read_failure("cannot create the decoder");
  }
  handles.info = png_create_info_struct(handles.png);
  if (handles.info == nullptr) {
    return read_failure("cannot create the decoder");
  }
  png_set_read_fn(handles.png, &io, on_read);

  DecodedHeader header{};
  if (!read_header(handles.png, handles.info, &header)) {
    return read_failure(io.message);
  }
  // Checked before anything is reserved: a few bytes of header may announce gigabytes.
  const std::uint64_t decoded_bytes = std::uint64_t{header.row_bytes} * header.height;
  if (decoded_bytes > max_decoded_bytes) {
    return read_failure("decoded image " + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " needs " + std::to_string(decoded_bytes) +
                        " bytes, over the limit of " + std::to_string(max_decoded_bytes));
  }
  if ((header.bit_depth != 8 && header.bit_depth != 16) || header.channels < 1 ||
      header.channels > 4) {
    return read_failure("unexpected decoded form: " + std::to_string(header.channels) +
                        " channels of " + std::to_string(header.bit_depth) + " bits");
  }
  const bool skin_sized = header.width == 64 && (header.height == 64 || header.height == 32);
  if (!skin_sized) {
    // The size is refused only once the image has decoded to its end, but its pixels are never
    // kept: a 16 KB file of a one-colour palette image can announce hundreds of megabytes of
    // pixels within the decoder's limit. Every row (of every pass) goes through one scratch row.
    try {
      std::vector<std::uint8_t> scratch(header.row_bytes);
      for (const Pass& pass : passes_of(header)) {
        for (std::uint32_t y = 0; y < pass.rows; ++y) {
          if (!read_row(handles.png, scratch.data())) {
            return read_failure(io.message);
          }
        }
      }
    } catch (const std::bad_alloc&) {
      return read_failure("out of memory");
    }
    if (!read_end(handles.png, handles.info)) {
      return read_failure(io.message);
    }
    return std::unexpected(image_size_text + std::to_string(header.width) + "×" +
                           std::to_string(header.height));
  }
  const std::size_t pixel_bytes =
      static_cast<std::size_t>(header.channels) * static_cast<std::size_t>(header.bit_depth / 8);

  DecodedImage image{header.width, header.height, header.bit_depth, header.channels, {}};
  const std::vector<Pass> passes = passes_of(header);
  try {
    image.pixels.reserve(header.row_bytes * header.height);
    std::vector<std::uint8_t> row(header.row_bytes);
    for (const Pass& pass : passes) {
      const std::size_t pass_row_bytes = std::size_t{pass.columns} * pixel_bytes;
      for (std::uint32_t y = 0; y < pass.rows; ++y) {
        if (!read_row(handles.png, row.data())) {
          return read_failure(io.message);
        }
        image.pixels.insert(image.pixels.end(), row.begin(),
                            row.begin() + static_cast<std::ptrdiff_t>(pass_row_bytes));
      }
    }
    if (header.interlaced) {
      image.pixels = deinterlace(image.pixels, passes, header, pixel_bytes);
    }
  } catch (const std::bad_alloc&) {
    return read_failure("out of memory");
  }
  if (!read_end(handles.png, handles.info)) {
    return read_failure(io.message);
  }
  return image;
}

// Rounds to nearest rather than taking the high byte: 0x00FF gives 1, 0xFF00 gives 254.
std::uint8_t reduce_16(const std::uint8_t* sample) {
  const unsigned value = (unsigned{sample[0]} << 8) | sample[1];
  return static_cast<std::uint8_t>((value + 128) / 257);
}

std::vector<std::uint8_t> to_rgba8(DecodedImage&& image) {
  if (image.bit_depth == 8 && image.channels == 4) {
    return std::move(image.pixels);
  }
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  const std::size_t sample_bytes = image.bit_depth == 16 ? 2 : 1;
  const std::size_t pixel_bytes = sample_bytes * static_cast<std::size_t>(image.channels);
  std::vector<std::uint8_t> rgba(pixel_count * 4);
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * pixel_bytes;
    std::array<std::uint8_t, 4> samples{};
    for (int c = 0; c < image.channels; ++c) {
      const std::uint8_t* sample = in + static_cast<std::size_t>(c) * sample_bytes;
      samples[static_cast<std::size_t>(c)] = sample_bytes == 2 ? reduce_16(sample) : *sample;
    }
    std::uint8_t* out = rgba.data() + i * 4;
    switch (image.channels) {
      case 1:  // grey
        out[0] = out[1] = out[2] = samples[0];
        out[3] = 255;
        break;
      case 2:  // grey with alpha
        out[0] = out[1] = out[2] = samples[0];
        out[3] = samples[1];
        break;
      case 3:  // RGB
        std::copy_n(samples.begin(), 3, out);
        out[3] = 255;
        break;
      default:  // RGBA
        std::copy_n(samples.begin(), 4, out);
        break;
    }
  }
  return rgba;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(std::vector<std::uint8_t>& rgba,
                                                             std::uint32_t width,
                                                             std::uint32_t height) {
  std::vector<std::uint8_t> out;
  out.reserve(output_reserve);
  PngWriteIo io{&out, {}};
  WriteHandles handles;
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_write_error, on_warning);
  if (handles.png == nullptr) {
    return std::unexpected(std::string(encode_text) + "cannot create the encoder");
  }
  handles.info = png_create_info_struct(handles.png);
  if (handles.info == nullptr) {
    return std::unexpected(std::string(encode_text) + "cannot create the encoder");
  }
  png_set_write_fn(handles.png, &io, on_write, on_flush);
  std::vector<png_bytep> rows = row_pointers(rgba, std::size_t{width} * 4, height);
  if (!write_rgba(handles.png, handles.info, width, height, rows.data())) {
    return std::unexpected(std::string(encode_text) + io.message);
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> normalize_skin_png(
    std::span<const std::uint8_t> input) {
  if (input.size() > max_file_bytes) {
    return std::unexpected(too_large_text);
  }
  if (input.size() < png_signature.size() ||
      !std::equal(png_signature.begin(), png_signature.end(), input.begin())) {
    return std::unexpected(not_png_text);
  }

  auto decoded = decode(input);
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  const std::uint32_t width = decoded->width;
  const std::uint32_t height = decoded->height;
  std::vector<std::uint8_t> rgba = to_rgba8(std::move(*decoded));
  auto encoded = encode(rgba, width, height);
  if (!encoded) {
    return encoded;
  }
  if (encoded->size() > max_file_bytes) {
    return std::unexpected(still_too_large_text);
  }
  return encoded;
}

}  // namespace omra::account
