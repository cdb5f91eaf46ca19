/*
 * Checks that a Job keeps every range, position, status and entry error it is given whether or not
 * callbacks are set. It also checks that each set callback is called once per report, in the order
 * the reports are made, and that a Cancel made on another thread stops a worker that polls
 * cancelled().
 */
#include "base/job.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace dravo {
namespace {

TEST(Job, ReportsWithoutCallbacksAreKept) {
  Job job;
  job.SetRange(2, 1ull << 40);  // counts beyond 32 bits
  job.SetPosition((1ull << 40) - 1);
  job.SetStatus("Close Session ...");
  job.AddEntryError("/A/B.TXT", 25, "Fail to read the ISO file", "/x: Input/output error");
  EXPECT_EQ(job.minimum(), 2u);
  EXPECT_EQ(job.maximum(), 1ull << 40);
  EXPECT_EQ(job.position(), (1ull << 40) - 1);
  EXPECT_EQ(job.status(), "Close Session ...");
  ASSERT_EQ(job.entry_errors().size(), 1u);
  EXPECT_EQ(job.entry_errors()[0].path, "/A/B.TXT");
  EXPECT_EQ(job.entry_errors()[0].code, 25);
  EXPECT_EQ(job.entry_errors()[0].reason, "Fail to read the ISO file");
  EXPECT_EQ(job.entry_errors()[0].detail, "/x: Input/output error");
}

TEST(Job, CallbacksSeeEachReportInOrder) {
  Job job;
  std::vector<std::string> seen;
  // Each callback appends a tagged line to one shared vector, so the test can check the order of
  // calls across all four kinds of report.
  job.on_range = [&](uint64_t lo, uint64_t hi) {
    seen.push_back("range " + std::to_string(lo) + "-" + std::to_string(hi));
  };
  job.on_position = [&](uint64_t at) { seen.push_back("at " + std::to_string(at)); };
  job.on_status = [&](const std::string& text) { seen.push_back("status " + text); };
  job.on_entry_error = [&](const JobEntryError& e) {
    seen.push_back("error " + e.path + " " + e.reason);
  };
  job.SetStatus("one");
  job.SetRange(0, 10);
  job.SetPosition(4);
  job.AddEntryError("/F", 1, "refused");
  job.AddEntryError("/G", 1, "also");
  // Status came first because it was reported first, so the callbacks follow the order of the
  // calls.
  EXPECT_EQ(seen, (std::vector<std::string>{"status one", "range 0-10", "at 4", "error /F refused",
                                            "error /G also"}));
  // Setting a callback does not stop the errors from being stored.
  EXPECT_EQ(job.entry_errors().size(), 2u);
}

TEST(Job, CancelFromAnotherThreadReachesTheWorker) {
  Job job;
  EXPECT_FALSE(job.cancelled());
  uint64_t blocks = 0;
  std::thread worker([&] {
    while (!job.cancelled()) job.SetPosition(++blocks);
  });
  // Cancel runs on a thread of its own, so the flag has to cross threads to end the worker's loop.
  std::thread([&] { job.Cancel(); }).join();
  worker.join();
  EXPECT_TRUE(job.cancelled());
  EXPECT_EQ(job.position(), blocks);
}

}  // namespace
}  // namespace dravo
