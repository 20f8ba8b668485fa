// libcurl, loaded when the program first needs it instead of at every start.
//
// Linked as a library of the program, libcurl and what it brings along (its TLS, LDAP, SSH and
// RTMP libraries) were loaded and relocated before the program's first line ran: about 13 ms of
// every start, before the window's page could be asked for, although most starts make no request
// for a while. The program keeps calling the functions below by their own names; each forwards to
// libcurl, opened with dlopen on the first call. When libcurl cannot be opened every call fails
// the way libcurl itself fails without memory (no handle, an error code), which the callers already
// answer, and the reason is logged once.
//
// This file is built on its own (outside the unity build): it must see libcurl's declarations
// without the type-checking macros that the header puts over curl_easy_setopt and
// curl_easy_getinfo in optimised builds.

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>

#include "base/log.hpp"

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library's functions this program uses, looked up once.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_fdset) multi_fdset = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  bool loaded = false;
};

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Curl open_curl() {
  Curl curl;
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    corvale_core::log::error("corvale_desktop::http", "could not load libcurl: no request can be made",
                             {{"library", kCurlLibrary}, {"error", reason ? reason : ""}});
    return curl;
  }
  curl.loaded = look_up(library, "curl_global_init", curl.global_init) &&
                look_up(library, "curl_easy_init", curl.easy_init) &&
                look_up(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                look_up(library, "curl_easy_setopt", curl.easy_setopt) &&
                look_up(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                look_up(library, "curl_easy_strerror", curl.easy_strerror) &&
                look_up(library, "curl_free", curl.free) &&
                look_up(library, "curl_slist_append", curl.slist_append) &&
                look_up(library, "curl_slist_free_all", curl.slist_free_all) &&
                look_up(library, "curl_multi_init", curl.multi_init) &&
                look_up(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                look_up(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                look_up(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                look_up(library, "curl_multi_perform", curl.multi_perform) &&
                look_up(library, "curl_multi_poll", curl.multi_poll) &&
                look_up(library, "curl_multi_fdset", curl.multi_fdset) &&
                look_up(library, "curl_multi_info_read", curl.multi_info_read) &&
                look_up(library, "curl_url", curl.url) && look_up(library, "curl_url_cleanup", curl.url_cleanup) &&
                look_up(library, "curl_url_set", curl.url_set) && look_up(library, "curl_url_get", curl.url_get);
  if (!curl.loaded) {
    corvale_core::log::error("corvale_desktop::http", "libcurl lacks a function this program uses: no request can be made",
                             {{"library", kCurlLibrary}});
  }
  return curl;
}

// Opened on the first call from any thread; the library stays loaded for the life of the process.
const Curl& curl() {
  static const Curl loaded = open_curl();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (handle != nullptr && curl().loaded) curl().easy_cleanup(handle);
}

// Every option takes one value, whose type follows from the option's range, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(values, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(values, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(values, void*));
  }
  va_end(values);
  return result;
}

// Every information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  const CURLcode result = curl().easy_getinfo(handle, info, va_arg(values, void*));
  va_end(values);
  return result;
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

void curl_free(void* pointer) {
  if (pointer != nullptr && curl().loaded) curl().free(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr && curl().loaded) curl().slist_free_all(list);
}

CURLM* curl_multi_init() { return curl().loaded ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  if (multi == nullptr || !curl().loaded) return CURLM_BAD_HANDLE;
  return curl().multi_cleanup(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().loaded ? curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ready) {
  return curl().loaded ? curl().multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_fdset(CURLM* multi, fd_set* reads, fd_set* writes, fd_set* errors, int* highest) {
  return curl().loaded ? curl().multi_fdset(multi, reads, writes, errors, highest) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
  if (url != nullptr && curl().loaded) curl().url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return curl().loaded ? curl().url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  return curl().loaded ? curl().url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
