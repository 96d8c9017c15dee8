/*
 * Runs each call as one libcurl easy handle under a shared multi handle. send() builds a Transfer
 * owning all that libcurl points into and files it in transfers_ by its easy handle; poll() drives
 * the transfers, turns finished ones into replies and runs their completions last. Calls that
 * cannot start go through queue_ instead, so they too answer from poll(). Nothing here locks, so
 * calls on one transport must not overlap across threads.
 */
#include "korvel/backend/transport_http.hpp"

#include "korvel/backend/curl.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace korvel::backend {
namespace {

// Percent-encodes every byte outside the URL's unreserved set: a space becomes %20, and a slash
// becomes %2F and so cannot add a path segment. Reading bytes as unsigned keeps the shift from
// giving a negative index into kHex for values above 0x7F.
std::string escape(std::string_view text) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A header value with a line break would let its text start a header of its own.
bool safeHeaderValue(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// libcurl keeps raw pointers to this object, its request and its errorBuffer, so it must stay at
// one address while in flight; that is why it lives behind a unique_ptr.
struct HttpTransport::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request;
  std::string response;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Completion done;

  // The easy handle goes first because it still refers to the header list. Freeing a null list is
  // allowed.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t len = size * count;
    // Checked before appending, so response never grows past maxBytes: with a limit of 10 and 8
    // bytes held, a chunk of 4 makes 12 and is refused. This also covers answers that announce no
    // length.
    if (self->response.size() + len > self->maxBytes) {
      self->tooLarge = true;
      return 0;  // anything short of `len` aborts the transfer
    }
    self->response.append(data, len);
    return len;
  }

  Reply finish(CURLcode result) {
    // Tested first because an abort from onData arrives as a write error, which would otherwise be
    // reported as ConnectionError.
    if (tooLarge || result == CURLE_FILESIZE_EXCEEDED)
      return Reply::failure(makeError(ErrorCode::ResponseTooLarge,
                                      "the answer exceeds " + std::to_string(maxBytes) + " bytes"));
    if (result == CURLE_OPERATION_TIMEDOUT)
      return Reply::failure(makeError(ErrorCode::Timeout, errorBuffer[0] ? errorBuffer : ""));
    if (result != CURLE_OK) {
      std::string message = curl_easy_strerror(result);
      if (errorBuffer[0]) message += std::string(": ") + errorBuffer;
      return Reply::failure(makeError(ErrorCode::ConnectionError, std::move(message)));
    }
    // An HTTP status such as 404 still counts as CURLE_OK here, so refusals reach the envelope
    // parser with their status and body.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return parseEnvelope(static_cast<int>(status), std::move(response));
  }
};

HttpTransport::HttpTransport(HttpSettings settings) : settings_(std::move(settings)) {
  curl::open();
  // May return null; send() then answers with ConnectionError, and poll() and wait() skip libcurl.
  multi_ = curl_multi_init();
}

// Order matters: handles leave the multi handle, then the Transfers free them, then the multi
// handle itself goes. Outstanding completions are destroyed uncalled.
HttpTransport::~HttpTransport() {
  for (auto& [easy, transfer] : transfers_)
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
  transfers_.clear();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::string HttpTransport::urlFor(std::string_view baseUrl, std::string_view titleId,
                                  std::string_view family, std::string_view operation) {
  static constexpr std::string_view kSlot = "{titleId}";
  std::string url;
  for (std::size_t pos = 0;;) {
    std::size_t hit = baseUrl.find(kSlot, pos);
    url.append(baseUrl.substr(pos, hit - pos));
    if (hit == std::string_view::npos) break;
    url += escape(titleId);
    pos = hit + kSlot.size();
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  url += escape(family);
  url += '/';
  url += escape(operation);
  return url;
}

void HttpTransport::send(ServiceCall call, std::string_view titleId, Completion done) {
  // Checked before anything is allocated; the refusal is queued because send() must not run the
  // completion itself.
  if (!safeHeaderValue(call.sessionTicket) || !safeHeaderValue(call.entityToken)) {
    queue_.push(std::move(done),
                Reply::failure(makeError(ErrorCode::InvalidRequest,
                                         "a session header holds a line break")));
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->easy = curl_easy_init();
  if (!multi_ || !transfer->easy) {
    queue_.push(std::move(done), Reply::failure(makeError(ErrorCode::ConnectionError,
                                                          "could not start an HTTP transfer")));
    return;
  }
  // Moved to its final place before CURLOPT_POSTFIELDS takes its address, since libcurl does not
  // copy that buffer.
  transfer->request = std::move(call.body);
  transfer->maxBytes = settings_.maxResponseBytes;
  transfer->done = std::move(done);

  curl_slist* h = nullptr;
  h = curl_slist_append(h, "Content-Type: application/json");
  h = curl_slist_append(h, "Accept: application/json");
  h = curl_slist_append(h, "Expect:");  // no 100-continue round trip for larger bodies
  if (!call.sessionTicket.empty())
    h = curl_slist_append(h, ("X-Authorization: " + call.sessionTicket).c_str());
  if (!call.entityToken.empty())
    h = curl_slist_append(h, ("X-EntityToken: " + call.entityToken).c_str());
  transfer->headers = h;

  CURL* e = transfer->easy;
  const std::string url = urlFor(settings_.baseUrl, titleId, call.family, call.operation);
  // libcurl copies the URL string, so the local may end with this function.
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, transfer->request.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer.get());
  // Refuses an answer by its announced length, before the body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.maxResponseBytes));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a threaded
  // program.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  if (settings_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count()));

  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    // The Transfer is not in the map yet, so returning frees it; only its completion moves on to
    // the queue.
    queue_.push(std::move(transfer->done),
                Reply::failure(makeError(ErrorCode::ConnectionError,
                                         "could not start an HTTP transfer")));
    return;
  }
  transfers_.emplace(e, std::move(transfer));
}

void HttpTransport::poll() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::vector<std::pair<Completion, Reply>> finished;
  if (multi && !transfers_.empty()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Copied out now, because msg is no longer valid once the handle has been removed from the
      // multi handle.
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      auto it = transfers_.find(easy);
      if (it == transfers_.end()) continue;
      curl_multi_remove_handle(multi, easy);
      Reply reply = it->second->finish(result);
      finished.emplace_back(std::move(it->second->done), std::move(reply));
      // Destroys the Transfer and its easy handle, so the reply and completion are moved out
      // beforehand.
      transfers_.erase(it);
    }
  }
  // Completions run last and from local copies: they may send again or end this transport.
  queue_.deliver();
  for (auto& [done, reply] : finished)
    if (done) done(std::move(reply));
}

void HttpTransport::wait(std::chrono::milliseconds max) {
  // Returns at once when a queued refusal is ready for the next poll, or when nothing is in
  // flight, where curl_multi_poll would sleep for the whole time.
  if (!multi_ || transfers_.empty() || queue_.size() > 0) return;
  int ready = 0;
  curl_multi_poll(static_cast<CURLM*>(multi_), nullptr, 0, static_cast<int>(max.count()), &ready);
}

}  // namespace korvel::backend
