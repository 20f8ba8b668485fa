#pragma once

// The system credential store: one secret per (service, user), kept by the desktop's Secret
// Service (GNOME Keyring, KWallet) through libsecret. There is no fallback: when no Secret Service
// answers, every operation fails with its description, and nothing is ever written to a file of
// ours. Tests use the in-memory store behind the same interface.
//
// Each operation opens the entry anew and keeps nothing in memory; errors are the store's own
// descriptions.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvale_desktop::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores or replaces the secret of the entry.
  virtual std::expected<void, std::string> put(std::string_view service, std::string_view user,
                                               std::string_view secret) = 0;
  // The entry's secret; none when there is no entry.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                                     std::string_view user) = 0;
  // Removes the entry; done also when there was none.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The desktop's Secret Service, in its default collection. Entries carry the attributes
// "service" and "account" (the user), and the label "<service> (<user>)".
class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, std::string> put(std::string_view service, std::string_view user,
                                       std::string_view secret) override;
  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;
};

// Entries in memory, for tests; `fail_with` makes every later operation fail with that text.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<void, std::string> put(std::string_view service, std::string_view user,
                                       std::string_view secret) override;
  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override;

  void fail_with(std::optional<std::string> failure);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace corvale_desktop::platform
