#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/progress/progress.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SizeText, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {7, "7 B"},
      {10, "10 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10239, "10 KiB"},
      {14848, "14 KiB"},
      {15872, "16 KiB"},
      {1048575, "1024 KiB"},
      {5242880, "5.0 MiB"},
      {123456789, "118 MiB"},
      {10137, "9.9 KiB"},
      {2147483648LL, "2.0 GiB"},
      {1099511627776LL, "1.0 TiB"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(progress::SizeText(n), text) << n;
}

TEST(SizeText, HalfwayThroughLargeFile) {
  EXPECT_EQ(progress::ProgressText(60LL << 20, 120LL << 20), "Загрузка 60 MiB/120 MiB");
}

TEST(SizeText, WithTheRateOfAnUploadHeldToALimit) {
  const struct {
    std::int64_t progress, total, rate;
    const char* text;
  } cases[] = {
      {30LL << 20, 100LL << 20, 10LL << 20, "Загрузка 30 MiB/100 MiB, 10 MiB/с"},
      {0, 30LL << 20, 0, "Загрузка 0 B/30 MiB, 0 B/с"},
      {5LL << 20, 5LL << 20, 10276045, "Загрузка 5.0 MiB/5.0 MiB, 9.8 MiB/с"},
      {512, 2048, 1536, "Загрузка 512 B/2.0 KiB, 1.5 KiB/с"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress::ProgressText(c.progress, c.total, c.rate), c.text) << c.text;
}

// Collects what the progress writes, with a clock the test moves by hand.
struct Recorder {
  std::FILE* stream = std::tmpfile();
  std::chrono::steady_clock::time_point now{};
  ~Recorder() { std::fclose(stream); }

  progress::UploadProgress make(std::int64_t total, bool console) {
    return progress::UploadProgress(total, stream, console, [this] { return now; });
  }
  std::string text() const {
    std::fflush(stream);
    std::rewind(stream);
    std::string all;
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) all.append(buffer, got);
    return all;
  }
};

TEST(UploadProgress, RedirectedStreamGetsOneLinePerDrawingAndAnEmptyLineAtTheEnd) {
  Recorder r;
  auto progress = r.make(2048, false);
  progress.start();
  progress.add(1024);  // first read: always drawn
  r.now += 500ms;
  progress.add(512);  // within the second: not drawn
  r.now += 600ms;
  progress.add(512);  // a second after the last drawing: drawn
  progress.finish();
  EXPECT_EQ(r.text(),
            "Загрузка 0 B/2.0 KiB\n"
            "Загрузка 1.0 KiB/2.0 KiB\n"
            "Загрузка 2.0 KiB/2.0 KiB\n"
            "Загрузка 2.0 KiB/2.0 KiB\n"
            "\n");
}

TEST(UploadProgress, ConsoleLineIsRedrawnInPlaceAndPaddedWhenItShrinks) {
  Recorder r;
  auto progress = r.make(20480, true);
  progress.start();
  progress.add(10137);  // 9.9 KiB
  r.now += 1s;
  progress.add(103);  // 10 KiB: one character shorter
  progress.finish();
  EXPECT_EQ(r.text(),
            "Загрузка 0 B/20 KiB\r"
            "Загрузка 9.9 KiB/20 KiB\r"
            "Загрузка 10 KiB/20 KiB \r"
            "Загрузка 10 KiB/20 KiB \r"
            "\n");
}

TEST(UploadProgress, ALineWrittenDuringAnOutageStandsOnItsOwn) {
  Recorder r;
  auto console = r.make(20480, true);
  console.start();
  console.add(10240);
  console.interrupt();  // the console's line is ended once, however often asked
  console.interrupt();
  r.now += 1s;
  console.add(10240);
  console.finish();
  console.interrupt();  // nothing drawn in place is left open after the end
  EXPECT_EQ(r.text(),
            "Загрузка 0 B/20 KiB\r"
            "Загрузка 10 KiB/20 KiB\r\n"
            "Загрузка 20 KiB/20 KiB\r"
            "Загрузка 20 KiB/20 KiB\r"
            "\n");

  Recorder redirected;
  auto lines = redirected.make(10, false);
  lines.start();
  lines.interrupt();  // lines are whole already
  lines.finish();
  EXPECT_EQ(redirected.text(), "Загрузка 0 B/10 B\nЗагрузка 0 B/10 B\n\n");
}

TEST(UploadProgress, ARateHeldToALimitIsShownAsTheAverageSinceTheProgressWasMade) {
  Recorder r;
  auto progress = r.make(30LL << 20, false);
  progress.showRate();
  r.now += 500ms;  // the connection is made
  progress.start();
  progress.add(5LL << 20);  // 5 MiB in half a second
  r.now += 1500ms;
  progress.add(15LL << 20);  // 20 MiB in two seconds
  r.now += 1s;
  progress.add(10LL << 20);
  progress.finish();
  EXPECT_EQ(r.text(),
            "Загрузка 0 B/30 MiB, 0 B/с\n"
            "Загрузка 5.0 MiB/30 MiB, 10 MiB/с\n"
            "Загрузка 20 MiB/30 MiB, 10 MiB/с \n"  // padded to the longest line before it
            "Загрузка 30 MiB/30 MiB, 10 MiB/с \n"
            "Загрузка 30 MiB/30 MiB, 10 MiB/с \n"
            "\n");

  // A clock that has not moved shows no rate rather than an endless one.
  Recorder at;
  auto instant = at.make(1024, true);
  instant.showRate();
  instant.start();
  instant.add(1024);
  instant.finish();
  EXPECT_EQ(at.text(),
            "Загрузка 0 B/1.0 KiB, 0 B/с\rЗагрузка 1.0 KiB/1.0 KiB, 0 B/с\rЗагрузка 1.0 KiB/1.0 KiB, 0 B/с\r\n");
}

TEST(UploadProgress, EmptyFile) {
  Recorder r;
  auto progress = r.make(0, false);
  progress.start();
  progress.finish();
  EXPECT_EQ(r.text(), "Загрузка 0 B/0 B\nЗагрузка 0 B/0 B\n\n");
}

TEST(UploadProgress, FastTransferDrawsAtMostOnceASecond) {
  Recorder r;
  auto progress = r.make(1 << 30, false);
  progress.start();
  for (int i = 0; i < 1024; ++i) {
    progress.add(1 << 20);
    r.now += 10ms;  // 10.24 s in all
  }
  progress.finish();
  std::string text = r.text();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // start, first read, one per elapsed second (10), final, line end
  EXPECT_EQ(lines, 1u + 1u + 10u + 1u + 1u) << text;
  EXPECT_EQ(progress.progress(), 1LL << 30);
}

}  // namespace
