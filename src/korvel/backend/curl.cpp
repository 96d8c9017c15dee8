/*
 * Fills the namespace's curl_* pointers from libcurl at run time; they stay null until open() has
 * run, so a caller goes through open() before using one.
 */
#include "korvel/backend/curl.hpp"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace korvel {

#define KORVEL_CURL_POINTER(name) decltype(&::name) name = nullptr;
KORVEL_CURL_FUNCTIONS(KORVEL_CURL_POINTER)
#undef KORVEL_CURL_POINTER

namespace curl {

void open() {
  static std::once_flag once;
  static std::string failed;
  // A failure is stored, not thrown in here: an exception would leave the flag unset, and the next
  // call would load again instead of reporting the same error.
  std::call_once(once, [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = ::dlerror();
      failed = why ? why : "libcurl.so.4 not found";
      return;
    }
#define KORVEL_CURL_FIND(name)                                            \
  if (!(name = reinterpret_cast<decltype(name)>(::dlsym(library, #name)))) \
    failed = "libcurl.so.4 has no " #name;
    KORVEL_CURL_FUNCTIONS(KORVEL_CURL_FIND)
#undef KORVEL_CURL_FIND
    if (failed.empty()) curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (!failed.empty()) throw std::runtime_error("cannot open libcurl: " + failed);
}

}  // namespace curl
}  // namespace korvel
