// A large file sent to Nextcloud in chunks: the upload folder, the chunks
// several at once, the joining MOVE (and the wait for the joined file when
// its answer is lost), and the removal of the folder after a failure.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "lib/transfer/connections.hpp"
#include "lib/transfer/http.hpp"
#include "lib/transfer/parts.hpp"
#include "lib/transfer/rangeBody.hpp"
#include "lib/transfer/rateLimit.hpp"
#include "lib/transfer/retry.hpp"
#include "lib/transfer/urls.hpp"
#include "tools/logger/logger.hpp"
#include "tools/nextcloud/nextcloud.hpp"
#include "tools/nextcloud/storedSize.hpp"
#include "tools/progress/outage.hpp"
#include "tools/progress/progress.hpp"

namespace nextcloud {

namespace {

// A server joins the chunks while the MOVE waits for its answer with no
// byte moving; the wait may last this long per byte of the file (one
// second per 16 MiB) beyond the usual stall limit, so that a file of
// hundreds of GiB is not given up while it is being joined.
constexpr std::int64_t kJoinBytesPerSecond = 16 * transfer::kMiB;

// While the server may still be joining a file whose MOVE got no answer,
// its address is looked at every five seconds, or a twentieth of the wait
// when that is shorter (a stall limit shortened for tests), at most four
// times a second.
constexpr std::chrono::milliseconds kLookEvery{5000};
constexpr std::chrono::milliseconds kLookAtMostEvery{250};

// libcurl's buffer for a chunk's body, as for the single PUT: fewer, larger
// reads and TLS records than its default 64 KiB.
constexpr long kBodyBufferBytes = 256 * 1024;

// One upload and what its requests share.
struct ChunkJob {
  const transfer::SourceFile& source;
  const RequestURL& fileURL;
  const RequestURL& folder;
  const std::string& user;
  const std::string& pass;
  const transfer::PartSettings& settings;
  transfer::PartPlan plan;
  // One for each chunk sender, kept from chunk to chunk; the first also
  // serves the requests before and after the chunks, on this thread.
  std::vector<transfer::Connections> shares;
  std::function<void(std::int64_t)> onBytesSent;
  // The tries of the chunks and of the requests around them, within the
  // outage budget that all of them share.
  transfer::RetryPolicy retry;
  transfer::Outage outage;
  // The limit that the chunks in flight share (--limit-rate); null: none.
  transfer::RateLimit* rateLimit = nullptr;
};

// One request of the upload; the headers come from the upload.
struct Call {
  const char* method = "";  // as the error texts name it: "Mkcol", "Put", "Move", "Delete"
  RequestURL url;
  transfer::Connections* share = nullptr;
  bool totalLength = false;  // carries OC-Total-Length
  transfer::RangeBody* body = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  long stallSeconds = 0;  // 0: the usual stall limit
  bool freshConnection = false;
};

Call callOn(const char* method, RequestURL url, transfer::Connections* share, bool totalLength) {
  Call call;
  call.method = method;
  call.url = std::move(url);
  call.share = share;
  call.totalLength = totalLength;
  return call;
}

// An answer, or why none came.
struct Reply {
  long status = 0;
  std::string body;
  std::optional<base::Error> failure;                // no usable answer
  bool transient = false;                            // for a failure: worth another try
  bool couldNotConnect = false;                      // the transfer failed before reaching the server
  bool mayBeLost = false;                            // the transfer failed after the request may have reached it
  std::optional<transfer::Milliseconds> retryAfter;  // the answer's Retry-After
};

// The upload's own policy and outage, for the requests around the chunks.
UploadRetries retries(ChunkJob& upload) { return {upload.retry, &upload.outage}; }

bool accepted(long status) { return status == 200 || status == 201 || status == 204; }

// What a server without the chunking endpoint answers for the upload
// folder, as plain WebDAV servers do.
bool noChunkingEndpoint(long status) { return status == 404 || status == 405 || status == 501; }

// How long the server may take to join a file of size bytes: the usual
// stall limit and one second per 16 MiB. The MOVE waits this long for its
// answer, and as long again for the file when the answer is lost.
long joinSeconds(std::int64_t size) {
  std::int64_t joining = transfer::http::stallSeconds() + size / kJoinBytesPerSecond;
  return static_cast<long>(std::min<std::int64_t>(joining, std::numeric_limits<long>::max()));
}

std::chrono::milliseconds lookInterval(long waitSeconds) {
  auto share = std::chrono::milliseconds(std::min<std::int64_t>(waitSeconds, 100000) * 1000 / 20);
  return std::clamp(share, kLookAtMostEvery, kLookEvery);
}

// A MOVE that ended without saying how the join went: a reverse proxy in
// front gave up waiting for the server (502, 503, 504), the upload is
// locked by a join under way (423), or the connection broke or timed out
// after the request went out. The server may be joining the file still.
bool mayBeJoining(const Reply& reply) {
  if (reply.status == 502 || reply.status == 503 || reply.status == 504 || reply.status == 423) return true;
  return reply.mayBeLost;  // the pace check among them
}

Reply perform(const ChunkJob& upload, const Call& call) {
  Reply reply;
  transfer::http::Request request;
  request.method = base::ToUpperAscii(call.method);
  request.url = call.url.wire;
  if (call.body != nullptr) {
    request.body = call.body;
    request.sendBufferBytes = kBodyBufferBytes;
    request.rateLimit = upload.rateLimit;
  }
  request.headers = {"Destination: " + transfer::urls::WithoutUserPart(upload.fileURL.wire)};
  if (call.totalLength) request.headers.push_back(base::format("OC-Total-Length: %d", upload.source.opened.size));
  // No "Expect: 100-continue" round trip: a chunk follows its headers.
  request.headers.push_back("Expect:");
  request.basicAuth = transfer::http::BasicAuth{upload.user, upload.pass};
  request.followRedirects = false;
  request.connections = call.share;
  request.stop = call.cancelled;
  request.stallSeconds = call.stallSeconds;
  request.freshConnection = call.freshConnection;

  auto answer = transfer::http::perform(request);
  if (!answer) {
    reply.failure = answer.error();
    return reply;
  }
  reply.status = answer->status;
  reply.body = answer->body;
  reply.retryAfter = answer->retryAfter;
  if (answer->failure) {
    reply.couldNotConnect = answer->failure->couldNotConnect;
    reply.mayBeLost = answer->failure->mayBeLost;
  }
  if (call.body != nullptr && !call.body->error.empty()) {
    reply.failure = base::Error::make("%s %q: %s", call.method, call.url.shown, call.body->error);
  } else if (call.cancelled != nullptr && call.cancelled->load()) {
    reply.failure = base::Error("прервано");
  } else if (auto redirect = transfer::http::redirectAnswer(*answer)) {
    reply.failure = base::Error::wrap(*redirect, "%s %q: %w", call.method, call.url.shown);
  } else if (answer->failure) {
    reply.failure = transfer::http::requestError(call.method, call.url.shown, *answer);
    // An answer cut for its length is not asked for again: the same server
    // would send the same again.
    reply.transient = answer->bodyCut     ? false
                      : reply.status == 0 ? answer->failure->transient
                                          : transfer::IsTransientStatus(reply.status);
  }
  return reply;
}

// An answer that refuses the request: its method and address, the status
// and the server's own words.
base::Error refused(const Call& call, const Reply& reply) {
  if (reply.body.empty())
    return base::Error::make("%s %q: сервер ответил кодом %d", call.method, call.url.shown, reply.status);
  return base::Error::make("%s %q: сервер ответил кодом %d, ответ сервера:\n%s", call.method, call.url.shown,
                           reply.status, reply.body);
}

// The outcome of one try of a request that must be accepted.
transfer::Try outcomeOf(const Call& call, const Reply& reply) {
  if (reply.failure) return transfer::Try{reply.failure, reply.transient, false, reply.retryAfter};
  if (accepted(reply.status)) return transfer::Try{};
  return transfer::Try{refused(call, reply), transfer::IsTransientStatus(reply.status), false, reply.retryAfter};
}

// A request's error after all its tries: the tries counted when there was
// more than one, and how long the server had been unreachable when an
// outage outlasted the budget.
base::Error afterTries(const char* what, const transfer::Tried& tried) {
  if (!tried.tellsTries()) return base::Error::wrap(*tried.error, "%s: %w", what);
  return base::Error::wrap(*tried.error, "%s (%s): %w", what, transfer::TriesText(tried));
}

// The upload folder: true once it is made, false when the server has no
// chunking endpoint. Tried again within the outage budget; an earlier try
// that got no answer may have made the folder, and the 405 that a second
// MKCOL then hears means the folder is there, not that chunking is missing
// (the folder's name is new and random, so no other client made it).
base::Result<bool> openFolder(ChunkJob& upload) {
  Call call = callOn("Mkcol", upload.folder, &upload.shares.front(), false);
  bool mayHaveMade = false;
  bool made = false;
  transfer::Tried tried = transfer::TryWithRetries(
      upload.retry, nullptr,
      [&](int) {
        Reply reply = perform(upload, call);
        if (reply.failure) {
          mayHaveMade = mayHaveMade || !reply.couldNotConnect;
          return transfer::Try{reply.failure, reply.transient, false, reply.retryAfter};
        }
        made = accepted(reply.status) || (mayHaveMade && reply.status == 405);
        if (made || noChunkingEndpoint(reply.status)) return transfer::Try{};
        return outcomeOf(call, reply);
      },
      &upload.outage, "запрос MKCOL");
  if (tried.error) {
    if (!tried.tellsTries()) return base::fail(*tried.error);
    return base::fail(afterTries("папка загрузки", tried));
  }
  return made;
}

base::Status sendChunk(ChunkJob& upload, int index, int sender, const std::atomic<bool>& stopped) {
  transfer::PartRange range = upload.plan.range(index, upload.source.opened.size);
  Call call = callOn("Put", appendPath(upload.folder, chunkName(index + 1)),
                     &upload.shares[static_cast<std::size_t>(sender)], true);
  call.cancelled = &stopped;
  std::int64_t reported = 0;  // counted on the progress line, over every try
  transfer::Tried tried = transfer::TryWithRetries(
      upload.retry, &stopped,
      [&](int) {
        transfer::RangeBody body{&upload.source.file,
                                 range.offset,
                                 range.length,
                                 nullptr,
                                 &upload.onBytesSent,
                                 &stopped,
                                 &reported,
                                 upload.rateLimit,
                                 0,
                                 {}};
        call.body = &body;
        transfer::Try outcome = outcomeOf(call, perform(upload, call));
        call.body = nullptr;
        return outcome;
      },
      &upload.outage, base::format("отправку части %d", index + 1));
  if (!tried.error) return {};
  return base::fail(afterTries(base::format("часть %d из %d", index + 1, upload.plan.count).c_str(), tried));
}

base::Status sendChunks(ChunkJob& upload) {
  return transfer::RunInParallel(upload.plan.count, upload.settings.inFlight,
                                 [&upload](int index, int sender, const std::atomic<bool>& stopped) {
                                   return sendChunk(upload, index, sender, stopped);
                                 });
}

using Earlier = std::optional<DavProperties>;  // nothing: no file at the address

// What the address holds before the MOVE, for the joined file to be told
// from it should the MOVE's answer be lost.
base::Result<Earlier> earlierFile(ChunkJob& upload) {
  auto found = PropertiesByURL(upload.fileURL, upload.user, upload.pass, 0, retries(upload));
  if (!found) {
    return base::fail(base::Error::wrap(
        found.error(), "не удалось проверить файл по адресу %s перед сборкой частей: %w", upload.fileURL.shown));
  }
  return *found;
}

// ETags compared as RFC 9110 does to tell whether a file changed: "W/"
// aside, since Apache calls the tag of a file written within the last
// second weak and the same tag a second later strong.
bool sameTag(std::string_view a, std::string_view b) {
  auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  return opaque(a) == opaque(b);
}

// No error once the address holds the joined file: the size sent, and not
// the earlier file (Nextcloud gives every file it writes a new ETag; the
// modification time is the fallback of a server without one). Otherwise
// what is there instead. The request gives up after stallSeconds of silence.
base::Status lookForJoined(const ChunkJob& upload, const Earlier& earlier, long stallSeconds) {
  auto found = PropertiesByURL(upload.fileURL, upload.user, upload.pass, stallSeconds);
  if (!found) return std::unexpected(found.error());
  if (!*found) return base::fail("файла по адресу нет");
  const DavProperties& now = **found;
  if (!now.size) return base::fail("по адресу не файл");
  if (*now.size != upload.source.opened.size) {
    return base::fail("по адресу %d байт вместо %d", *now.size, upload.source.opened.size);
  }
  if (earlier && sameTag(now.etag, earlier->etag) && now.lastModified == earlier->lastModified) {
    return base::fail("по адресу прежний файл");
  }
  return {};
}

// After a MOVE whose answer was lost (mayBeJoining): the server may be
// joining still, and removing the upload folder would only be refused
// (423) or, worse, cut the join short. The address is looked at until it
// holds the joined file or as long as the MOVE itself could have waited has
// passed; then the MOVE's failure comes back, with the wait and the last look.
base::Status waitForJoined(const ChunkJob& upload, const Earlier& earlier, const base::Error& moveFailure) {
  const long seconds = joinSeconds(upload.source.opened.size);
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(seconds);
  const auto every = lookInterval(seconds);
  logger::LogOutput(base::format("Сервер ещё собирает файл из частей, ждём его до %d с: %s",
                                 static_cast<std::int64_t>(seconds), upload.fileURL.shown),
                    logPrefix);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    auto look = lookForJoined(upload, earlier,
                              static_cast<long>(std::clamp<std::int64_t>(left, 1, transfer::http::stallSeconds())));
    if (look) return {};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
      return base::fail(base::Error::wrap(moveFailure,
                                          "сервер не собрал файл %s из частей за %d с ожидания (последняя проверка: "
                                          "%s): %w",
                                          upload.source.path, static_cast<std::int64_t>(waited), look.error().text()));
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(every, deadline - now));
  }
}

enum class Joined { Answered, Recognised };

// The server joins the chunks in place of the file at its address. Tried
// once, on a connection of its own (libcurl sends a request again by
// itself when a reused connection turns out to be dead): after a lost
// answer the server may be joining still, or be done and have removed the
// folder. Answered when the MOVE was accepted, Recognised when its answer
// was lost and the joined file showed up at the address.
base::Result<Joined> join(ChunkJob& upload, const Earlier& earlier) {
  Call call = callOn("Move", appendPath(upload.folder, ".file"), &upload.shares.front(), true);
  call.stallSeconds = joinSeconds(upload.source.opened.size);
  call.freshConnection = true;
  Reply reply = perform(upload, call);
  if (!reply.failure && accepted(reply.status)) return Joined::Answered;
  base::Error failure = reply.failure ? *reply.failure : refused(call, reply);
  if (!mayBeJoining(reply)) return base::fail(failure);
  if (auto whole = waitForJoined(upload, earlier, failure); !whole) return std::unexpected(whole.error());
  return Joined::Recognised;
}

// After a failure: the upload folder and the chunks in it are removed, so
// that nothing of the upload stays on the server. A folder locked by a join
// under way (423) is asked for again until the join's time is up. The
// failure comes back, with a note when the folder could not be removed.
base::Error removeAfter(const base::Error& failure, ChunkJob& upload) {
  Call call = callOn("Delete", upload.folder, &upload.shares.front(), false);
  const long seconds = joinSeconds(upload.source.opened.size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    bool locked = false;
    transfer::Tried tried = transfer::TryWithRetries(transfer::Counted(upload.retry), nullptr, [&](int) {
      Reply reply = perform(upload, call);
      locked = !reply.failure && reply.status == 423;
      if (!reply.failure && reply.status == 404) return transfer::Try{};  // gone already
      return outcomeOf(call, reply);
    });
    if (!tried.error) return failure;
    auto now = std::chrono::steady_clock::now();
    if (!locked || now >= deadline) {
      return base::Error::wrap(failure, "%w (удалить папку загрузки %s не удалось: %s)", upload.folder.shown,
                               tried.error->text());
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(lookInterval(seconds), deadline - now));
  }
}

base::Result<Joined> sendAndJoin(ChunkJob& upload) {
  progress::UploadProgress progress(upload.source.opened.size);
  if (upload.rateLimit != nullptr) progress.showRate();
  upload.onBytesSent = [&progress](std::int64_t bytes) { progress.add(bytes); };
  upload.retry.onOutage = progress::OutageNotice(&progress, logPrefix);
  progress.start();
  auto sent = sendChunks(upload);
  progress.finish();
  upload.onBytesSent = nullptr;
  upload.retry.onOutage = progress::OutageNotice(nullptr, logPrefix);
  if (!sent) return std::unexpected(sent.error());
  // Every chunk is sent; a file that changed meanwhile must not be joined.
  if (auto same = transfer::CheckUnchanged(upload.source); !same) return std::unexpected(same.error());
  auto earlier = earlierFile(upload);
  if (!earlier) return std::unexpected(earlier.error());
  return join(upload, *earlier);
}

}  // namespace

base::Result<Chunked> uploadInChunks(const transfer::SourceFile& source, const RequestURL& fileURL,
                                     const RequestURL& folder, const std::string& user, const std::string& pass,
                                     const transfer::PartSettings& settings, std::int64_t limitRate) {
  const std::int64_t size = source.opened.size;
  if (size > transfer::kMaxParts * transfer::kMaxPartSize) {
    return base::fail("файл размером %d байт больше, чем можно отправить частями (%d частей по 5 ГиБ)", size,
                      transfer::kMaxParts);
  }
  ChunkJob upload{source, fileURL, folder, user, pass,   settings, transfer::PlanParts(size, settings.minPartSize),
                  {},     {},      {},     {},   nullptr};
  upload.shares = std::vector<transfer::Connections>(static_cast<std::size_t>(std::max(1, settings.inFlight)));
  upload.retry = transfer::OutageRetries(progress::OutageNotice(nullptr, logPrefix));
  // The chunks in flight share one limit, so that together they keep to it.
  std::optional<transfer::RateLimit> limit;
  if (limitRate > 0) {
    limit.emplace(limitRate, std::min(settings.inFlight, upload.plan.count));
    upload.rateLimit = &*limit;
  }
  auto opened = openFolder(upload);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return Chunked::NotSupported;
  auto joined = sendAndJoin(upload);
  if (!joined) return base::fail(removeAfter(joined.error(), upload));
  // The folder is gone with the MOVE; the file must be whole at its address
  // (a file recognised after a lost answer was looked at already).
  if (*joined == Joined::Recognised) return Chunked::FoundJoined;
  if (auto stored = CheckStoredSize(source, fileURL, user, pass, retries(upload)); !stored) {
    return std::unexpected(stored.error());
  }
  return Chunked::Stored;
}

}  // namespace nextcloud
