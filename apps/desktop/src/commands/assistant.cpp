/*
 * Runs one assistant chat: it registers the chat so that a cancel can reach it, exchanges the
 * page's local session and lap ids for cloud ids under the library lock, then sends the request
 * and relays the answer to the sink. A ChatRequest runs the transfer on one thread and watches for
 * the cancel on another, while the calling thread takes pieces out of the shared ChatTransfer. One
 * mutex and one condition variable join the three. That lock is let go before each message to the
 * page, so a slow page does not hold up the transfer thread or the cancel.
 */
#include "commands/assistant.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/client.hpp"
#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "commands/assistant_chats.hpp"
#include "commands/dispatcher.hpp"
#include "context/events.hpp"
#include "library/connection.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/revisions.hpp"
#include "seam/cloud_forward.hpp"

namespace corvale_desktop::commands {

namespace {

struct AssistantRequest {
  std::optional<PageContext> context;
  std::vector<ChatMessage> messages;
};

constexpr auto json_record(json::For<AssistantRequest>) {
  return json::record<AssistantRequest>("AssistantRequest", json::field("context", &AssistantRequest::context),
                                        json::field("messages", &AssistantRequest::messages));
}

}  // namespace

json::JsonValue assistant_request_body(const std::vector<ChatMessage>& messages,
                                       const std::optional<PageContext>& context) {
  // Texts and nulls only: the body cannot fail to be built.
  return json::to_value(AssistantRequest{context, messages}).value();
}

}  // namespace corvale_desktop::commands

// ---- The chat -----------------------------------------------------------------------------------

namespace corvale_desktop::commands {

namespace {

namespace log = corvale_core::log;
namespace db = corvale_core::db;
namespace journal = corvale_core::library::journal;
using corvale_core::library::LibraryConnection;
using events::ChatErrorCode;

constexpr std::string_view kChatTarget = "corvale_desktop::commands::assistant";
constexpr std::string_view kChatPath = "/assistant/chat";
// How long the cancel watcher sleeps at most before it looks whether the chat is over.
constexpr std::chrono::milliseconds kWatchStep{20};
constexpr std::uint64_t kChatErrorBodyLimit = cloud::kJsonAnswerLimit;

using Resolution = std::variant<std::optional<PageContext>, ContextNotSynced>;

// Starts with the session and lap ids left empty and fills in only cloud ids, so a local one is
// never passed on. A lap of a synced session settles both ids, and the page's own session id is
// then not looked at. A lap whose session is neither local-only nor synced falls through to the
// session id; if that gives nothing either, the track and the names still go out.
std::expected<Resolution, db::LibraryError> resolve_page_context(db::Connection& c, const corvale_core::Scope& scope,
                                                                 const std::optional<PageContext>& context) {
  if (!context) return Resolution{std::optional<PageContext>()};
  PageContext out{std::nullopt, std::nullopt, context->track_id, context->track_name, context->session_name};
  if (context->lap_id) {
    auto ids = journal::read_lap_session_cloud_ids(c, *context->lap_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // A session that exists only locally ends the lookup, and the chat with it, instead of sending
    // a context without its session.
    if (std::holds_alternative<journal::SessionCloudIdentity::LocalOnly>(ids->identity)) return ContextNotSynced{};
    if (const auto* synced = std::get_if<journal::SessionCloudIdentity::Synced>(&ids->identity)) {
      auto lap = journal::match_session_lap_keys(c, scope, synced->cloud_id, synced->session_id, *context->lap_id);
      if (!lap) return std::unexpected(std::move(lap.error()));
      out.session_id = synced->cloud_id;
      out.lap_id = std::move(*lap);
      return Resolution{std::optional<PageContext>(std::move(out))};
    }
  }
  if (context->session_id) {
    auto ids = journal::read_session_cloud_ids(c, *context->session_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (std::holds_alternative<journal::SessionCloudIdentity::LocalOnly>(ids->identity)) return ContextNotSynced{};
    if (const auto* synced = std::get_if<journal::SessionCloudIdentity::Synced>(&ids->identity)) {
      out.session_id = synced->cloud_id;
    }
  }
  return Resolution{std::optional<PageContext>(std::move(out))};
}

// What the transfer thread hands to the chat, under one lock.
struct ChatTransfer {
  // Guards the members below except `stop`, which is raised and read without it.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<http::Head> head;
  std::deque<std::string> pieces;
  std::size_t queued_bytes = 0;  // the bytes in `pieces`
  bool error_body_too_large = false;
  bool refused_by_gate = false;
  // None while the transfer runs, then its result or its failure. It stays none when the gate
  // refused the request, which is why over() looks at both.
  std::optional<std::expected<http::Head, http::Failure>> ended;
  bool cancelled = false;
  bool closed = false;  // the chat takes nothing more
  corvale_core::runtime::StopFlag stop;

  bool over() const { return refused_by_gate || ended.has_value(); }
};

bool is_success(const http::Head& head) { return head.status >= 200 && head.status <= 299; }

// An error answer whose announced length passes the bound of its body is not read at all.
void take_head(ChatTransfer& transfer, const http::Head& head) {
  // The caller holds the lock.
  transfer.head = head;
  if (is_success(head)) return;
  if (auto length = head.header("Content-Length")) {
    // A length without digits reads as 0 and one too large for the type as its maximum, so the
    // first goes on to the count in take_piece and the second is refused here.
    transfer.error_body_too_large = std::strtoull(length->c_str(), nullptr, 10) > kChatErrorBodyLimit;
  }
}

// Queues one piece of the body; false stops the reading. A streamed answer waits while the page has
// not taken kChatQueueBound bytes already read; an error answer's body is kept up to its bound and
// its reading stops past it.
bool take_piece(ChatTransfer& transfer, std::string_view piece) {
  // Runs on the transfer thread and needs the head to have been taken first, since the status
  // decides how the piece is treated.
  std::unique_lock lock(transfer.mutex);
  if (is_success(*transfer.head)) {
    // The bound is tested before the piece is added, so the queue can pass it by one piece: with
    // 4194303 bytes queued, a piece of 16384 is still taken and makes 4210687. Cancel and close
    // are part of the condition because nobody may be left to empty the queue.
    transfer.changed.wait(lock, [&] {
      return transfer.queued_bytes < kChatQueueBound || transfer.cancelled || transfer.closed;
    });
    // Subtracting cannot wrap, because an error answer's queue only grows by pieces that passed
    // this test. With a bound of 100 and 80 bytes queued, a piece of 20 is taken and one of 21
    // stops the reading.
    if (transfer.cancelled || transfer.closed) return false;
  } else if (transfer.error_body_too_large || piece.size() > kChatErrorBodyLimit - transfer.queued_bytes) {
    transfer.error_body_too_large = true;
    return false;
  }
  transfer.pieces.emplace_back(piece);
  transfer.queued_bytes += piece.size();
  lock.unlock();
  transfer.changed.notify_all();
  return true;
}

// Each way out sets either `ended` or `refused_by_gate`; without one of them the chat would wait
// until its gap ran out.
void run_transfer(ChatTransfer& transfer, cloud::ServerCompatState& compat, const http::Client& client,
                  const http::Request& request) {
  // The update is made under the lock so that it cannot fall between a waiter's test of its
  // condition and its going to sleep, where the notification would be lost.
  auto finish = [&](auto&& update) {
    {
      std::lock_guard lock(transfer.mutex);
      update();
    }
    transfer.changed.notify_all();
  };
  // An address that is not allowed ends the transfer as a build failure before the release check
  // is waited for and before the client is used.
  if (auto allowed = http::check_address(request.url); !allowed) {
    finish([&] {
      transfer.ended = std::unexpected(
          http::Failure{http::Stage::build, http::FailureKind::invalid_request, allowed.error(), {}});
    });
    return;
  }
  if (!cloud::await_server_release_check(compat, request.url)) {
    finish([&] { transfer.refused_by_gate = true; });
    return;
  }
  auto ended = client.stream(
      request,
      [&](const http::Head& head) {
        cloud::note_cloud_answer(head);  // the cloud answered: it is reachable
        finish([&] { take_head(transfer, head); });
      },
      [&](std::string_view piece) { return take_piece(transfer, piece); }, &transfer.stop);
  // Set only once stream() has returned, so the pieces it delivered are already queued when
  // `ended` appears; relay_answer relies on this to send them before the end.
  finish([&] { transfer.ended = std::move(ended); });
}

// The chat's side of one request: the transfer on a thread of its own, the cancel notifier watched
// on another; both end before the chat returns.
class ChatRequest {
 public:
  ChatRequest(std::shared_ptr<corvale_core::runtime::Notifier> cancel, cloud::ServerCompatState& compat,
              http::Client client, http::Request request)
      : cancel_(std::move(cancel)) {
    // The threads start in the body, when all members exist, because both use them at once. The
    // client and the request move into the sender's closure; `compat` is only referenced and must
    // outlive this object.
    watcher_ = std::thread([this] { watch_cancel(); });
    sender_ = std::thread([this, &compat, client = std::move(client), request = std::move(request)] {
      run_transfer(transfer_, compat, client, request);
    });
  }
  // Must run without the transfer's lock held, since it takes that lock itself. The stop breaks
  // off the network work, `closed` frees a transfer waiting for room in the queue, and `done_`
  // ends the watcher at its next step. Both joins come last, as the threads use members that are
  // destroyed right after.
  ~ChatRequest() {
    transfer_.stop.request_stop();
    {
      std::lock_guard lock(transfer_.mutex);
      transfer_.closed = true;  // wakes a transfer that waits for the page
    }
    transfer_.changed.notify_all();
    done_ = true;
    sender_.join();
    watcher_.join();
  }
  ChatRequest(const ChatRequest&) = delete;
  ChatRequest& operator=(const ChatRequest&) = delete;

  ChatTransfer& transfer() { return transfer_; }

  // Waits until `ready` holds or the gap has passed; the cancel is looked at first. False on a
  // cancel; `timed_out` tells the gap.
  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds gap, Ready ready, bool& timed_out) {
    // The deadline is fixed once, so wakeups that do not satisfy the condition do not lengthen the
    // gap. The lock must be held on entry; it is free during the wait and held again on return.
    const auto deadline = std::chrono::steady_clock::now() + gap;
    // wait_until returns the condition's last value, so something that became ready right at the
    // deadline does not count as timed out, and neither does a cancel.
    timed_out = !transfer_.changed.wait_until(lock, deadline, [&] { return transfer_.cancelled || ready(); });
    return !transfer_.cancelled;
  }

 private:
  void watch_cancel() {
    // The destructor does not signal the notifier, so the loop has to wake by itself to see
    // `done_`; an unbounded wait would leave the join hanging after a chat that nobody cancels.
    while (!done_) {
      if (cancel_->wait_for_change(0, kWatchStep)) {
        {
          // The flag goes up before the transfer is stopped. In the other order the chat could see
          // the broken transfer first and report a lost connection for a cancel.
          std::lock_guard lock(transfer_.mutex);
          transfer_.cancelled = true;
        }
        transfer_.stop.request_stop();
        transfer_.changed.notify_all();
        return;
      }
    }
  }

  std::shared_ptr<corvale_core::runtime::Notifier> cancel_;
  ChatTransfer transfer_;
  // Atomic because the watcher reads it without the lock.
  std::atomic<bool> done_{false};
  std::thread watcher_;
  std::thread sender_;
};

// A chat that ends quietly (cancelled, or the page gone) or with a failure already sent.
struct ChatOver {};

void send_chat_failure(const ChatSink& send, ChatErrorCode code, const std::optional<std::string>& message = {}) {
  const bool sent = send(message ? events::chat_error_message(code, *message) : events::chat_error_message(code));
  // When the page did not take the error, it is not sent the end either.
  if (sent) send(events::chat_end_message());
}

// Reads what is left of an error answer's body within the gap; empty when the read breaks off, or
// the body passes its bound.
std::optional<std::string> read_error_body(ChatRequest& chat, std::unique_lock<std::mutex>& lock,
                                           std::chrono::milliseconds gap) {
  auto& t = chat.transfer();
  bool timed_out = false;
  // Waits for the end and leaves the pieces queued until then, because take_piece measures the
  // bound by `queued_bytes`; taking pieces out early would let the body grow past it. One gap
  // covers the whole rest of the body here.
  chat.wait(lock, gap, [&] { return t.ended.has_value(); }, timed_out);
  if (timed_out || !t.ended || !*t.ended) return std::string();
  std::string body;
  for (auto& piece : t.pieces) body += piece;
  return body;
}

// Relays the streamed answer; returns when the chat is over.
void relay_answer(ChatRequest& chat, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds gap,
                  const ChatSink& send) {
  auto& t = chat.transfer();
  while (true) {
    bool timed_out = false;
    // Each round starts a new gap, after the previous piece was sent, so the time the page needs
    // to take a piece is not counted. A cancel wins over queued pieces, which are then dropped.
    if (!chat.wait(lock, gap, [&] { return !t.pieces.empty() || t.ended.has_value(); }, timed_out)) return;
    // Pieces go before the end: with two queued and the transfer already over, the rounds send
    // bytes, bytes, then the end.
    if (!t.pieces.empty()) {
      std::string piece = std::move(t.pieces.front());
      t.pieces.pop_front();
      t.queued_bytes -= piece.size();
      lock.unlock();
      // Wakes a transfer that waits for the room just made.
      t.changed.notify_all();
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
      const bool sent = send(events::chat_bytes_message(bytes));
      // The next wait needs the lock held again.
      lock.lock();
      if (!sent) return;
      continue;
    }
    if (timed_out) {
      log::info(kChatTarget, "the assistant answer sent nothing within the idle gap");
      lock.unlock();
      send_chat_failure(send, ChatErrorCode::no_connection);
      return;
    }
    if (!*t.ended) {
      // The failure is read while the lock is still held, which is why the unlock follows the log
      // line.
      log::info(kChatTarget, "the assistant answer broke off", {{"error", cloud::cloud_request_error_text(t.ended->error())}});
      lock.unlock();
      send_chat_failure(send, ChatErrorCode::no_connection);
      return;
    }
    lock.unlock();
    send(events::chat_end_message());
    return;
  }
}

// Sends the request and relays the answer.
void converse(const AssistantChatStates& states, const cloud::CloudSignIn& sign_in,
              std::shared_ptr<corvale_core::runtime::Notifier> cancel, const std::vector<ChatMessage>& messages,
              const std::optional<PageContext>& context, const ChatSink& send) {
  auto client = cloud::build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, cloud::kPassTimeouts);
  auto request = cloud::cloud_request(client, "POST", kChatPath, cloud::RequestFamily::catalogue,
                               json::write_value(assistant_request_body(messages, context)));
  // Asks for server-sent events; the pieces are relayed as raw bytes and not parsed here.
  request.headers.emplace_back("Accept", "text/event-stream");
  ChatRequest chat(std::move(cancel), *states.compat, std::move(client.http), std::move(request));
  auto& t = chat.transfer();
  // Declared after `chat`, so an early return releases it before the destructor of `chat` takes
  // the same mutex; otherwise that destructor would deadlock.
  std::unique_lock lock(t.mutex);

  bool timed_out = false;
  if (!chat.wait(lock, states.idle_gap, [&] { return t.head.has_value() || t.over(); }, timed_out)) return;
  if (!t.head) {
    // The last branch is reached only when neither the gap nor the gate explains the missing head,
    // so `ended` is set there and holds the failure.
    if (timed_out) {
      log::info(kChatTarget, "the assistant chat got no headers within the idle gap");
    } else if (t.refused_by_gate) {
      log::info(kChatTarget, cloud::kReleaseMismatch);
    } else {
      log::info(kChatTarget, "the assistant chat got no answer from the cloud",
                {{"error", cloud::cloud_request_error_text(t.ended->error())}});
    }
    lock.unlock();
    send_chat_failure(send, ChatErrorCode::no_connection);
    return;
  }
  // Copied so that it can still be read after the lock is released.
  const http::Head head = *t.head;
  cloud::note_cloud_answer(head);
  // Comes before the general error branch because the body does not matter here: the sign-in this
  // chat was sent with is marked expired, and the page is told so.
  if (head.status == 401) {
    lock.unlock();
    log::info(kChatTarget, "the cloud refused the sign-in on the assistant chat");
    seam::mark_seam_sign_in_expired(states.library, *states.cloud, sign_in);
    send_chat_failure(send, ChatErrorCode::sign_in_expired);
    return;
  }
  if (!is_success(head)) {
    log::info(kChatTarget, "the cloud answered the assistant chat with an error", {{"status", head.status}});
    const auto body = read_error_body(chat, lock, states.idle_gap);
    lock.unlock();
    // A body such as {"error":"Try later"} reaches the page as the cloud's own message; an empty
    // body, or one that is not such JSON, gives the plain unavailable code.
    if (auto message = cloud_error_message(body.value_or(""))) {
      send_chat_failure(send, ChatErrorCode::cloud, message);
    } else {
      send_chat_failure(send, ChatErrorCode::unavailable);
    }
    return;
  }
  relay_answer(chat, lock, states.idle_gap, send);
}

// Everything between registration and unregistration.
void chat_registered(const AssistantChatStates& states, std::shared_ptr<corvale_core::runtime::Notifier> cancel,
                     const std::vector<ChatMessage>& messages, const std::optional<PageContext>& context,
                     const ChatSink& send) {
  // Read once and used for both the scope and the request, so the ids looked up belong to the
  // account that sends them, even if the sign-in changes meanwhile.
  auto sign_in = cloud::current_sign_in(*states.cloud);
  if (!sign_in) {
    const bool expired = cloud::cloud_state_snapshot(*states.cloud).auth_state == cloud::AuthState::expired;
    send_chat_failure(send, expired ? ChatErrorCode::sign_in_expired : ChatErrorCode::not_signed_in);
    return;
  }
  const auto scope = journal::make_sync_scope(sign_in->base_url, sign_in->user_id);
  AssistantContext resolved = ContextUnavailable{};
  // An exception from the library read becomes an ordinary failure, so the page still gets its
  // error and end messages.
  try {
    resolved = read_assistant_context(scope, *states.library, context);
  } catch (...) {
    resolved = ContextUnavailable{};
  }
  if (std::holds_alternative<ContextNotSynced>(resolved)) return send_chat_failure(send, ChatErrorCode::not_synced);
  if (std::holds_alternative<ContextUnavailable>(resolved)) return send_chat_failure(send, ChatErrorCode::unavailable);
  // A cancel that came during the library read ends the chat here, before any thread is started or
  // request sent.
  if (cancel->notified()) return;
  converse(states, *sign_in, std::move(cancel), messages, std::get<std::optional<PageContext>>(resolved), send);
}

}  // namespace

std::optional<std::string> cloud_error_message(std::string_view body) {
  auto value = json::parse_json_value(body);
  if (!value || !value->as_object()) return std::nullopt;
  const auto* error = value->as_object()->find("error");
  if (error == nullptr || !error->as_string()) return std::nullopt;
  // Trimming only tests for blank text; the message itself is returned untrimmed. So "  Busy "
  // comes back with its spaces, while "  " gives none, as does an "error" that is not a string.
  if (corvale_core::trim_white_space(*error->as_string()).empty()) return std::nullopt;
  return *error->as_string();
}

AssistantContext read_assistant_context(const corvale_core::Scope& scope, LibraryConnection& library,
                                        const std::optional<PageContext>& context) {
  // The lock is held for the lookups alone, not for the request that follows. The outer result
  // tells whether the lock was had, the inner one whether the database answered.
  auto read = corvale_core::library::with_library_lock(
      library, [&](db::Connection& c) { return resolve_page_context(c, scope, context); });
  if (!read) return ContextUnavailable{};
  if (!*read) {
    log::warn(kChatTarget, "the assistant could not read the library", {{"error", read->error().to_string()}});
    return ContextUnavailable{};
  }
  if (std::holds_alternative<ContextNotSynced>(**read)) return ContextNotSynced{};
  return std::get<std::optional<PageContext>>(std::move(**read));
}

void run_assistant_chat(const AssistantChatStates& states, const std::string& request_id,
                        const std::vector<ChatMessage>& messages, const std::optional<PageContext>& context,
                        const ChatSink& send) {
  auto cancel = states.chats->register_chat(request_id);
  // No notifier means that a cancel for this id arrived before the chat did; nothing is sent to
  // the page.
  if (!cancel) return;
  // Unregisters on every way out, exceptions included. It is set up after the null test, so only a
  // chat that was registered is removed.
  struct Unregister {
    AssistantChats& chats;
    const std::string& id;
    ~Unregister() { chats.unregister_chat(id); }
  } unregister{*states.chats, request_id};
  chat_registered(states, std::move(cancel), messages, context, send);
}

void add_assistant_commands(CommandTable& table) {
  // The argument descriptions after the function stand in the order of its parameters.
  table.add(
      "assistant_chat", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state,
         std::shared_ptr<AssistantChats> chats, std::string request_id, std::vector<ChatMessage> messages,
         std::optional<PageContext> context, Channel on_event) {
        // Holds shared ownership of the library, the sign-in state and the chats for as long as
        // the chat runs; the idle gap keeps its default.
        const AssistantChatStates states{std::move(lib), std::move(state), std::move(chats), &cloud::server_compat_state()};
        run_assistant_chat(states, request_id, messages, context,
                           [&](std::string message) { return on_event.send_json(std::move(message)).has_value(); });
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), state<AssistantChats>("chats"),
      text("requestId"), record<std::vector<ChatMessage>>("messages"), optional_record<PageContext>("context"),
      channel("onEvent"));
}

}  // namespace corvale_desktop::commands
