/*
 * Stores, reads and removes secrets through libsecret's blocking calls, and offers a map in memory
 * behind the same interface. The libsecret store keeps no state: its methods share one schema,
 * which with the service and account attributes finds the entry, and turn a GError into plain text
 * that they own. In the memory store one mutex guards the entries and the optional failure text,
 * and the three entry operations look at that failure before they touch the map.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace corvale_desktop::platform {

namespace {

const SecretSchema* credential_schema() {
  // Static because callers get a pointer to it. The attribute names must match those passed in the
  // store, lookup and clear calls. With SECRET_SCHEMA_NONE the schema name takes part in the match
  // too, so a changed name no longer finds entries stored under the old one.
  static const SecretSchema schema = {"io.r7q.corvale.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The description of a failed call, and the error freed.
std::string take_error(GError* error) {
  // The text is copied before the error that owns the message is freed. A null error gets the
  // fixed sentence, which covers a store call that returns false without setting one.
  std::string text = error && error->message ? error->message : "the Secret Service failed";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> SecretServiceStore::put(std::string_view service, std::string_view user,
                                                         std::string_view secret) {
  // libsecret takes C strings, and a string_view need not end in a null character, hence the
  // copies.
  const std::string s(service), u(user), value(secret);
  const std::string label = s + " (" + u + ")";
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     value.c_str(), nullptr, &error, "service", s.c_str(), "account",
                                                     u.c_str(), nullptr);
  if (!stored || error) return std::unexpected(take_error(error));
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceStore::get(std::string_view service,
                                                                               std::string_view user) {
  const std::string s(service), u(user);
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "account", u.c_str(), nullptr);
  // A null result stands both for a failure and for no entry, so the error has to be looked at
  // first; only then does null mean that there is no entry.
  if (error) {
    if (found) secret_password_free(found);
    return std::unexpected(take_error(error));
  }
  if (!found) return std::optional<std::string>();
  std::string secret(found);
  secret_password_free(found);  // wipes the copy the library made
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> SecretServiceStore::remove(std::string_view service, std::string_view user) {
  const std::string s(service), u(user);
  GError* error = nullptr;
  // The returned flag is false also when nothing matched, so it is left aside and only the error
  // decides; that makes removing an absent entry succeed.
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "account", u.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error));
  return {};
}

std::expected<void, std::string> MemoryCredentialStore::put(std::string_view service, std::string_view user,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  entries_[{std::string(service), std::string(user)}] = std::string(secret);
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get(std::string_view service,
                                                                                  std::string_view user) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto found = entries_.find({std::string(service), std::string(user)});
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  entries_.erase({std::string(service), std::string(user)});
  return {};
}

// Passing nullopt clears the failure, and the entries stored before it can be read again.
void MemoryCredentialStore::fail_with(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvale_desktop::platform
