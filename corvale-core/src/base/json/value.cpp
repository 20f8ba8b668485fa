#include "base/json/value.hpp"

#include <algorithm>
#include <cmath>

namespace corvale_core::json {

namespace {

bool key_less(const JsonObject::Member& a, const JsonObject::Member& b) { return a.first < b.first; }

}  // namespace

JsonObject::JsonObject(std::vector<Member> members) : members_(std::move(members)) { restore_order(); }

std::size_t JsonObject::size() const { return members_.size(); }
bool JsonObject::empty() const { return members_.empty(); }
JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
JsonObject::const_iterator JsonObject::end() const { return members_.end(); }

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

void JsonObject::insert_or_assign(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  members_.emplace(it, std::move(key), std::move(value));
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

// Sorts by key, keeping the last member of each repeated key. Members that already come in
// order (the usual case) cost one pass.
void JsonObject::restore_order() {
  bool ordered = true;
  for (std::size_t i = 1; i < members_.size(); ++i) {
    if (!(members_[i - 1].first < members_[i].first)) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  if (members_.size() <= 16) {
    // Small objects, the common case: an insertion sort, stable and without allocation.
    for (std::size_t i = 1; i < members_.size(); ++i) {
      for (std::size_t j = i; j > 0 && key_less(members_[j], members_[j - 1]); --j) {
        std::swap(members_[j], members_[j - 1]);
      }
    }
  } else {
    std::stable_sort(members_.begin(), members_.end(), key_less);
  }
  // Of each run of equal keys keep the last, which the stable sort left at the run's end.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.resize(out);
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

JsonValue::JsonValue(double d) noexcept {
  if (std::isfinite(d)) v_ = d;
}

}  // namespace corvale_core::json
