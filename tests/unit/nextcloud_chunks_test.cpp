// The pieces of Nextcloud's chunked uploads that need no server: the
// program's settings, the names of chunks and upload folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "lib/transfer/parts.hpp"
#include "tools/nextcloud/nextcloud.hpp"

namespace {

using transfer::kMiB;

TEST(NextcloudChunks, ProgramSettings) {
  if (std::getenv("TAVREL_NEXTCLOUD_CHUNK_THRESHOLD") != nullptr) GTEST_SKIP() << "the test threshold is set";
  transfer::PartSettings settings = nextcloud::chunkSettings();
  EXPECT_EQ(settings.threshold, 64 * kMiB);
  EXPECT_EQ(settings.minPartSize, 10 * kMiB);
  EXPECT_EQ(settings.inFlight, 4);
  EXPECT_EQ(settings.retry.attempts, 5);
  // Just above the threshold: seven chunks, the last of four MiB and a byte.
  transfer::PartPlan plan = transfer::PlanParts(64 * kMiB + 1, settings.minPartSize);
  EXPECT_EQ(plan.partSize, 10 * kMiB);
  EXPECT_EQ(plan.count, 7);
  // 10,000 chunks of 10 MiB hold 97.6 GiB; a larger file gets larger chunks.
  plan = transfer::PlanParts(500LL * 1024 * kMiB, settings.minPartSize);
  EXPECT_EQ(plan.partSize, 52 * kMiB);
  EXPECT_LE(plan.count, transfer::kMaxParts);
}

TEST(NextcloudChunks, ChunkNamesSortAsNumbersAndAsText) {
  EXPECT_EQ(nextcloud::chunkName(1), "00001");
  EXPECT_EQ(nextcloud::chunkName(42), "00042");
  EXPECT_EQ(nextcloud::chunkName(10000), "10000");
  EXPECT_LT(nextcloud::chunkName(9), nextcloud::chunkName(10));
}

TEST(NextcloudChunks, UploadIdsAreFreshUuids) {
  const std::regex form("tavrel-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = nextcloud::newUploadId();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200U);
}

TEST(NextcloudChunks, UploadFolderBesideTheFiles) {
  nextcloud::RequestURL folder = nextcloud::uploadFolder("https://cloud.example.ru/nc", "backup user", "tavrel-1");
  EXPECT_EQ(folder.wire, "https://cloud.example.ru/nc/remote.php/dav/uploads/backup%20user/tavrel-1");
  EXPECT_EQ(folder.shown, "https://cloud.example.ru/nc/remote.php/dav/uploads/backup user/tavrel-1");
  nextcloud::RequestURL chunk = nextcloud::appendPath(folder, nextcloud::chunkName(3));
  EXPECT_EQ(chunk.wire, folder.wire + "/00003");
}

}  // namespace
