/*
 * Checks three small tools: oneLine, which flattens line breaks, readCappedFile, which refuses
 * files above a size, and WorkerPool, which runs jobs on a bounded number of threads. The pool
 * tests steer the jobs through atomics and a shared future, all declared outside the pool's block
 * because running jobs refer to them until the pool is gone.
 */
#include "service/CappedFile.h"
#include "service/OneLine.h"
#include "service/WorkerPool.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

TEST(OneLineTest, EachRunOfLineBreaksIsOneBlank)
{
    // Only line breaks are merged: "a\n\n\r\nb" gets one blank, while the two blanks in "a  b"
    // stay. A break at the end also leaves its blank.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        { "plain", "plain" },
        { "a\r\nb", "a b" },
        { "a\nb\rc", "a b c" },
        { "a\n\n\r\nb", "a b" },
        { "a  b", "a  b" },
        { "end\n", "end " },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneLine(c.text), c.line) << c.text;
}

TEST(CappedFileTest, ReadsUpToItsCapAndNoFurther)
{
    TempDir dir;
    const std::string path = dir.path() + "/f";
    // The temporary stream closes at the end of this statement, so the 100 bytes are in the file
    // before it is read. The cap is inclusive: 100 passes and 99 fails.
    std::ofstream(path) << std::string(100, 'x');
    const auto whole = readCappedFile(path, 100);
    ASSERT_TRUE(whole.ok()) << whole.message();
    EXPECT_EQ(whole.value(), std::string(100, 'x'));
    const auto over = readCappedFile(path, 99);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.message(), "larger than 99 bytes");
    // Something endless fails at the cap instead of filling memory.
    const auto endless = readCappedFile("/dev/zero", 1 << 20);
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.message(), "larger than 1048576 bytes");
    const auto missing = readCappedFile(dir.path() + "/none", 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "No such file or directory");
}

TEST(WorkerPoolTest, GrowsToItsBoundAndQueuesBeyondIt)
{
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> started { 0 }, finished { 0 };
    {
        WorkerPool pool(3);
        // Three of the five jobs start and block on the future; the other two have no thread and
        // wait in the queue.
        for (int i = 0; i < 5; ++i)
            pool.enqueue([&, go] {
                ++started;
                go.wait();
                ++finished;
            });
        while (started < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(pool.threads(), 3u);
        EXPECT_EQ(started.load(), 3);
        release.set_value();
        // The pool drops queued jobs when it goes, so all five must have finished before the block
        // ends.
        while (finished < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(finished.load(), 5);
}

// Whatever a job refers to may go right after the pool: the pool waits for the running job and
// drops the queued ones.
TEST(WorkerPoolTest, GoingWaitsForTheRunningJobAndDropsTheQueued)
{
    std::atomic<int> ran { 0 };
    std::atomic<bool> running { false };
    {
        WorkerPool pool(1);
        // The sleep keeps the single worker busy while ten more jobs are queued and the pool is
        // destroyed.
        pool.enqueue([&] {
            running = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ran;
        });
        for (int i = 0; i < 10; ++i)
            pool.enqueue([&] { ++ran; });
        // Without this wait the pool could go before the first job was taken, and ran would stay
        // 0.
        while (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), 1);
}
