// The bytes of a `.pb` file, or of its gzip stream (told by content), read as the
// interpreter's gzip module reads them: the same pieces, the same refusals.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pabulib/types.hpp"

namespace quorix::pabulib::detail {

// A stream that cannot be read on: `cut` when it ends early, else `message` says why.
struct StreamError {
  bool cut = false;
  std::string message;
};

// The file's bytes with some pushed back in front (as gzip's padded file).
class Padded {
 public:
  explicit Padded(ByteSource& source) : source_(source) {}
  // Exactly `size` bytes, fewer only at the end.
  std::string read(std::size_t size);
  std::size_t read(char* into, std::size_t size);
  void prepend(std::string_view bytes);

 private:
  ByteSource& source_;
  std::string pushed_;
  std::size_t at_ = 0;
};

class Stream {
 public:
  // Throws StreamError (without a line) when the first bytes cannot be read.
  explicit Stream(ByteSource& source);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool gzip() const { return gzip_; }
  // At most `size` bytes into `into`, from one read of the stream; 0 at its end.
  std::size_t read(char* into, std::size_t size);

 private:
  std::size_t read_gzip(char* into, std::size_t size);
  std::size_t decompress(std::size_t fresh, char* into, std::size_t size);
  bool read_header();
  void read_trailer();
  std::string read_exact(std::size_t size);
  void reset_decompressor();

  Padded file_;
  bool gzip_ = false;
  z_stream z_{};
  bool z_open_ = false;
  bool eof_ = false;
  bool needs_input_ = true;
  bool new_member_ = true;
  std::unique_ptr<char[]> input_;  // compressed bytes, read kReadBuffer at a time
  std::size_t input_size_ = 0;
  std::size_t input_at_ = 0;
  std::string unused_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace quorix::pabulib::detail
