/*
 * Supplies the bytes of a file held in memory or behind a descriptor, and inflates them when the
 * first two bytes are the gzip magic. Padded sits between the source and Stream: bytes read too
 * far, such as the magic or what follows a compressed member, are pushed back there and come out
 * first at the next read. For gzip, a member goes through header, inflated pieces and trailer, and
 * then the next header is tried. Read failures, cut streams and bad data leave Stream as
 * StreamError.
 */
#include "pabulib/stream.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <format>

#include "pabulib/text.hpp"

namespace quorix::pabulib {

// Clamped to what is left, so a read at the end returns 0 and copies nothing.
std::size_t MemorySource::read(char* into, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - at_);
  if (n > 0) std::memcpy(into, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

// A signal that interrupts the call is no failure, so it is tried again. Short counts go back as
// they are; read_fully gathers them.
std::size_t FdSource::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw ReadFailure(std::format("[Errno {}] {}", errno, std::strerror(errno)));
  }
}

// Pipes and other non-regular files have no meaningful size and give 0, the value for unknown.
std::uint64_t FdSource::size_hint() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void FdSource::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0)
    throw ReadFailure(std::format("[Errno {}] {}", errno, std::strerror(errno)));
}

}  // namespace quorix::pabulib

namespace quorix::pabulib::detail {

namespace {

constexpr std::size_t kReadBuffer = 128 * 1024;  // gzip's compressed reads

// Sources may return less than asked, so this goes on until `size` bytes or a read of 0. A
// ReadFailure becomes a StreamError that is not `cut`.
std::size_t read_fully(ByteSource& source, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = 0;
    try {
      n = source.read(into + got, size - got);
    } catch (const ReadFailure& failure) {
      throw StreamError{false, failure.what()};
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::string hex(std::uint32_t x) { return std::format("0x{:x}", x); }

}  // namespace

std::string Padded::read(std::size_t size) {
  std::string out(size, '\0');
  out.resize(read(out.data(), size));
  return out;
}

// Pushed-back bytes go first, then the source fills the rest: with 2 pushed and 10 asked, 8 come
// from the source.
std::size_t Padded::read(char* into, std::size_t size) {
  std::size_t have = 0;
  if (at_ < pushed_.size()) {
    have = std::min(size, pushed_.size() - at_);
    std::memcpy(into, pushed_.data() + at_, have);
    at_ += have;
    if (at_ == pushed_.size()) pushed_.clear(), at_ = 0;
  }
  if (have < size) have += read_fully(source_, into + have, size - have);
  return have;
}

// Bytes already handed out are dropped and the unread tail stays behind the new ones: "abcd" with
// at_ 3, given "xy", becomes "xyd".
void Padded::prepend(std::string_view bytes) {
  pushed_ = std::string(bytes) + pushed_.substr(at_);
  at_ = 0;
}

// The magic is pushed back because read_header takes it again, and plain text needs its first two
// bytes. A file shorter than two bytes counts as plain.
Stream::Stream(ByteSource& source) : file_(source) {
  const std::string magic = file_.read(2);
  gzip_ = magic == "\x1f\x8b";
  file_.prepend(magic);
}

Stream::~Stream() {
  if (z_open_) inflateEnd(&z_);
}

std::size_t Stream::read(char* into, std::size_t size) {
  if (!gzip_) return file_.read(into, size);
  return read_gzip(into, size);
}

// Negative window bits select raw deflate, since header and trailer are parsed here. The old state
// must be ended before z_ is overwritten, or its memory leaks.
void Stream::reset_decompressor() {
  if (z_open_) inflateEnd(&z_);
  z_ = z_stream{};
  if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw StreamError{false, "cannot start zlib"};
  z_open_ = true;
  eof_ = false;
  needs_input_ = true;
  input_size_ = 0;
  input_at_ = 0;
  unused_.clear();
}

std::string Stream::read_exact(std::size_t size) {
  std::string data = file_.read(size);
  if (data.size() < size) throw StreamError{true, {}};
  return data;
}

// False means no byte was left, the regular end after a member. A single leftover byte is refused
// as not gzip.
bool Stream::read_header() {
  const std::string magic = file_.read(2);
  if (magic.empty()) return false;
  if (magic != "\x1f\x8b")
    throw StreamError{false, std::format("Not a gzipped file ({})", bytes_repr(magic))};
  const std::string head = read_exact(8);
  if (static_cast<unsigned char>(head[0]) != 8)
    throw StreamError{false, "Unknown compression method"};
  const auto flag = static_cast<unsigned char>(head[1]);
  // The extra field's length is little-endian: bytes 02 01 give 2 + 256 = 258 bytes to skip.
  if (flag & 4) {
    const std::string length = read_exact(2);
    read_exact(static_cast<unsigned char>(length[0]) +
               256u * static_cast<unsigned char>(length[1]));
  }
  // File name and comment each run to a zero byte. The end of the file also stops the loop.
  for (const int bit : {8, 16})
    if (flag & bit)
      for (;;) {
        const std::string c = file_.read(1);
        if (c.empty() || c[0] == '\0') break;
      }
  if (flag & 2) read_exact(2);
  return true;
}

void Stream::read_trailer() {
  const std::string t = read_exact(8);
  const auto le = [&](std::size_t at) {
    std::uint32_t x = 0;
    for (std::size_t k = 0; k < 4; ++k)
      x |= static_cast<std::uint32_t>(static_cast<unsigned char>(t[at + k])) << (8 * k);
    return x;
  };
  if (le(0) != crc_)
    throw StreamError{false, std::format("CRC check failed {} != {}", hex(le(0)), hex(crc_))};
  // The trailer keeps the length modulo 2^32, so a member of 2^32 + 5 bytes stores 5.
  if (le(4) != static_cast<std::uint32_t>(size_ & 0xffffffffu))
    throw StreamError{false, "Incorrect length of data produced"};
  // Zero padding after a member is skipped; the first other byte belongs to the next header and is
  // pushed back.
  std::string c(1, '\0');
  while (c.size() == 1 && c[0] == '\0') c = file_.read(1);
  if (!c.empty()) file_.prepend(c);
}

// `fresh` counts when needs_input_ is set; otherwise inflation resumes at input_at_ in the bytes
// left over when the output filled up.
std::size_t Stream::decompress(std::size_t fresh, char* into, std::size_t size) {
  if (needs_input_) {
    input_size_ = fresh;
    input_at_ = 0;
  }
  z_.next_in = reinterpret_cast<Bytef*>(input_.get() + input_at_);
  z_.avail_in = static_cast<uInt>(input_size_ - input_at_);
  z_.next_out = reinterpret_cast<Bytef*>(into);
  z_.avail_out = static_cast<uInt>(size);
  int err = Z_OK;
  do {
    err = inflate(&z_, Z_SYNC_FLUSH);
  } while (err == Z_OK && z_.avail_in > 0 && z_.avail_out > 0);
  input_at_ = input_size_ - z_.avail_in;
  if (err == Z_STREAM_END) {
    eof_ = true;
  } else if (err != Z_OK && err != Z_BUF_ERROR) {
    const char* why = z_.msg;
    if (why == nullptr) {
      why = err == Z_BUF_ERROR      ? "incomplete or truncated stream"
            : err == Z_STREAM_ERROR ? "inconsistent stream state"
            : err == Z_DATA_ERROR   ? "invalid input data"
                                    : nullptr;
    }
    throw StreamError{false, why == nullptr
                                 ? std::format("Error {} while decompressing data", err)
                                 : std::format("Error {} while decompressing data: {}", err, why)};
  }
  const std::size_t out = size - z_.avail_out;
  if (eof_) {
    needs_input_ = false;
    // Input beyond the deflate end holds the trailer and perhaps another member; read_gzip pushes
    // it back before either is read.
    unused_.assign(input_.get() + input_at_, input_size_ - input_at_);
  } else {
    needs_input_ = input_at_ == input_size_;
  }
  if (needs_input_ || eof_) {
    input_size_ = 0;
    input_at_ = 0;
  }
  return out;
}

std::size_t Stream::read_gzip(char* into, std::size_t size) {
  if (size == 0) return 0;
  std::size_t out = 0;
  for (;;) {
    // A member's end is handled on the call after its last bytes, so its CRC and length are
    // checked only if the caller reads on. The trailer must come before crc_ and size_ are cleared
    // below.
    if (eof_) {
      read_trailer();
      new_member_ = true;
      reset_decompressor();
    }
    if (new_member_) {
      crc_ = 0;
      size_ = 0;
      if (!read_header()) return 0;
      new_member_ = false;
      if (!z_open_) reset_decompressor();
    }
    std::size_t fresh = 0;
    if (needs_input_) {
      if (!input_) input_ = std::make_unique_for_overwrite<char[]>(kReadBuffer);
      fresh = file_.read(input_.get(), kReadBuffer);
    }
    const bool nothing_read = fresh == 0;
    out = decompress(fresh, into, size);
    if (!unused_.empty()) {
      file_.prepend(unused_);
      unused_.clear();
    }
    if (out > 0) break;
    if (nothing_read) throw StreamError{true, {}};
  }
  crc_ = static_cast<std::uint32_t>(
      crc32(crc_, reinterpret_cast<const Bytef*>(into), static_cast<uInt>(out)));
  size_ += out;
  return out;
}

}  // namespace quorix::pabulib::detail
