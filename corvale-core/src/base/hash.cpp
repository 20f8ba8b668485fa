/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders digests as hex. A Sha256 owns one
 * context that is kept started between calls: the constructor starts it, update feeds it, and
 * finish takes the digest and starts it again. The one-shot functions and the file reader each run
 * a local hasher through that sequence. OpenSSL failures are thrown, while errors from opening or
 * reading a file are returned as values.
 */
#include "base/hash.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/outside_file.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kFileBlockBytes = 1 << 20;

// OpenSSL fails these calls only when memory runs out or the library is broken.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("libcrypto failed: ") + what);
}

// Call it straight after the failed system call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    // High half first: byte 0xa7 gives 'a', then '7'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

void Sha256::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

namespace {

// The digest's implementation, looked up once: OpenSSL 3 would otherwise look it up again at every
// start of a digest, which costs more than hashing a short text (a roster hashes one per pilot).
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  check(EVP_DigestInit_ex(ctx_.get(), sha256_method(), nullptr), "EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;
// A moved-from hasher has no context left; assign another hasher to it before calling update or
// finish.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, and no bytes leave the digest unchanged.
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

void Sha256::update(std::string_view text) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length), "EVP_DigestFinal_ex");
  check(length == digest.size() ? 1 : 0, "digest length");
  // Finalising ends the context, so without this restart the next update would fail.
  check(EVP_DigestInit_ex(ctx_.get(), sha256_method(), nullptr), "EVP_DigestInit_ex");
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view text) {
  Sha256 hasher;
  hasher.update(text);
  return hasher.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view text) { return to_hex(sha256(text)); }

std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path) {
  auto file = open_outside_file(path);
  if (!file) return std::unexpected(file.error().code);
  Sha256 hasher;
  std::vector<std::uint8_t> block(kFileBlockBytes);
  for (;;) {
    const auto n = ::read(file->fd(), block.data(), block.size());
    if (n < 0) {
      // A signal came before any byte was read, so the same read can be repeated.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    // A read may fill only part of the block; bytes past n are left over from earlier reads.
    hasher.update(std::span(block.data(), static_cast<std::size_t>(n)));
  }
  return to_hex(hasher.finish());
}

}  // namespace corvale_core
