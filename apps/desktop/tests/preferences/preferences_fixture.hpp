#pragma once

// A real library file for the preference tests, with the settings read and written as texts, and
// the process-wide language and formats cells emptied before each test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::testing {

// The account of the tests; its base address once with a trailing "/".
inline constexpr std::string_view kBase = "https://cloud.test/api/v1";
inline const corvale_core::Scope kAccount{"https://cloud.test/api/v1/", "u1"};

class PreferencesLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_formats({});
    set_account_language(std::nullopt);
  }

  template <class F>
  auto with(F&& step) {
    return corvale_core::library::with_library_lock(lib, std::forward<F>(step)).value();
  }
  // The setting's text, or "-" when it is unset.
  std::string setting(std::string_view key) {
    return with([&](corvale_core::db::Connection& c) {
      return corvale_core::library::get_setting(c, key).value().value_or("-");
    });
  }
  void set(std::string_view key, std::string_view value) {
    with([&](corvale_core::db::Connection& c) { (void)corvale_core::library::set_setting(c, key, value).value(); });
  }
  void unset(std::string_view key) {
    with([&](corvale_core::db::Connection& c) { (void)corvale_core::library::delete_setting(c, key).value(); });
  }
  // The three current words of the cell, "-" for none, space separated.
  static std::string cell() {
    const FormatsChange formats = current_formats();
    std::string out;
    for (const FormatKind kind : kFormatKinds) {
      if (!out.empty()) out += ' ';
      out += std::string(format_word(formats, kind).value_or("-"));
    }
    return out;
  }

  testkit::TempDir dir;
  std::shared_ptr<corvale_core::library::LibraryConnection> library =
      std::make_shared<corvale_core::library::LibraryConnection>(
          testkit::library_at_version(dir / "library.sqlite", corvale_core::library::kSchemaVersion));
  corvale_core::library::LibraryConnection& lib = *library;
};

}  // namespace corvale_desktop::testing
