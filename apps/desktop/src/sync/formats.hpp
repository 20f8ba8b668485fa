#pragma once

// Sending the waiting format choices of an account: the library side of it. The entries of the
// account are grouped into batches (entries chosen together go in one request) and the batches
// ordered; each batch gets a send stamp on the cloud's clock strictly after the account's last one
// (the setting "formats_last {base} {user}") and keeps it, with the same operation id, on every
// later send until the cloud takes it; the cloud's answer removes exactly the entries it took and
// merges what it reports. The language and format pass does the requests.
//
// Operations run on the caller's locked connection and answer errors as text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"
#include "clock.hpp"
#include "cloud/records/account.hpp"
#include "preferences/formats.hpp"

namespace corvale_desktop::sync {

// The waiting entries of this account; unbound entries and other accounts' are left out. The
// stored record is not changed (but for an unreadable one, which is removed).
std::expected<PendingFormats, std::string> pending_formats_for_account(corvale_core::db::Connection& connection,
                                                                       std::string_view base_url,
                                                                       std::string_view user_id);

// The batch's lead entry: its first present one in kind order.
const PendingField* lead_field(const PendingFormats& batch);
// The number of kinds in the batch.
std::size_t batch_size(const PendingFormats& batch);

// Entries of one moment (same chosen_at, monotonic reading and boot) share a batch. Batches whose
// lead has no choice number come first, by the instant of its chosen_at (unreadable last); then
// the numbered ones by number. Stable.
std::vector<PendingFormats> group_pending_formats_for_send(const PendingFormats& pending);

// The reading of the cloud's clock to stamp an entry of this boot with: the in-memory reading
// when it is of this boot, else the stored one of this boot, else the in-memory one, else the
// newest stored. A database error counts as no stored reading.
std::optional<corvale_core::Measurement> latest_clock_measurement(corvale_core::db::Connection& connection,
                                                                  const std::optional<std::string>& boot_id);

// The entry's moment on the cloud's clock, RFC 3339.
std::expected<std::string, std::string> formats_sent_chosen_at(const PendingField& entry,
                                                               const std::optional<corvale_core::Measurement>& measurement);

// The settings key of the account's last send stamp.
std::string formats_last_key(std::string_view base_url, std::string_view user_id);

// Stamps the batch for sending, in one transaction: none when an entry is no longer the stored
// one (nothing written); otherwise the batch with every entry's sent_chosen_at set (a first send
// moves the account's last stamp; a repeated send keeps its stamp).
std::expected<std::optional<PendingFormats>, std::string> prepare_formats_send(
    corvale_core::db::Connection& connection, std::string_view base_url, std::string_view user_id,
    const PendingFormats& batch, const std::optional<corvale_core::Measurement>& measurement);

// The request body without its "op_id": the batch's kinds with their words and "chosen_at".
corvale_core::json::JsonObject build_formats_put_body(const PendingFormats& batch, std::string_view sent_chosen_at);

// The operation id of a choice: the same for every send of it.
corvale_core::Uuid formats_choice_op_id(std::string_view user_id, const PendingField& entry);

// After a 2xx answer, in one transaction: removes the entries the cloud took (still stored exactly
// as sent) and merges the answer's formats (none when the body did not read) but for kinds chosen
// again meanwhile; then reloads the cell. Answers whether a stored word changed.
std::expected<bool, std::string> apply_formats_put_answer(corvale_core::db::Connection& connection,
                                                          std::string_view base_url, std::string_view user_id,
                                                          const PendingFormats& sent,
                                                          const std::optional<cloud::AccountFormats>& answer);

}  // namespace corvale_desktop::sync
