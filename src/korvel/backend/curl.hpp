#pragma once
// libcurl, opened on first use. It brings a TLS stack and a dozen protocol libraries with it,
// which every program would map at start-up though most runs never speak HTTP. Code in namespace
// korvel calls the names below as the library's own (they are pointers to them, and hide the
// library's declarations), once curl::open() has opened it.

#include <curl/curl.h>

namespace korvel {

#define KORVEL_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) \
  X(curl_easy_setopt) X(curl_easy_strerror) X(curl_global_init) X(curl_multi_add_handle) \
  X(curl_multi_cleanup) X(curl_multi_info_read) X(curl_multi_init) X(curl_multi_perform) \
  X(curl_multi_poll) X(curl_multi_remove_handle) X(curl_slist_append) X(curl_slist_free_all)
#define KORVEL_CURL_POINTER(name) extern decltype(&::name) name;
KORVEL_CURL_FUNCTIONS(KORVEL_CURL_POINTER)
#undef KORVEL_CURL_POINTER

namespace curl {
// Opens the library and runs its global set-up, once for the process; throws std::runtime_error
// naming the library when it cannot be opened.
void open();
}  // namespace curl

}  // namespace korvel
