/*
 * Hammers one shared media source from eight worker threads, then compares the calls it accepted
 * with the events it reported. A reader thread drains the source queue, tallies events by type and
 * gives each new stream its own draining thread. One mutex and one condition variable tie those
 * tallies to the waits in the test body. The workers must be joined before the counts are
 * compared, and Shutdown must precede joining the reader and drains, because it is what ends their
 * blocking GetEvent loops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "components/matroska/reader/tests/support/Fixtures.h"
#include "components/matroska/velmora/tests/support/SourceHarness.h"

namespace Velmora {
namespace {

using namespace Testing;

// Eight threads drive one source at once while samples flow; every call that was accepted ends with its
// own event, and operations never interleave (each source event closes the operation that sent it).
TEST(VelmoraSourceThreadedTest, EightThreadsStartPauseStopAndRequest) {
    std::string error;
    auto folder = MatroskaReader::Testing::FixtureFolder(&error);
    ASSERT_FALSE(folder.empty()) << error;
    Opened opened = OpenBytes(ReadFile((folder / "h264_aac.mkv").string()));
    ASSERT_EQ(opened.End, S_OK);
    IMFMediaSource* source = opened.Source.Get();
    Ref<IMFPresentationDescriptor> pd;
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.Put()), S_OK);

    // Guards sourceEvents, failedPauses, errors and streams. drains needs no lock, since the
    // reader alone touches it until the reader is joined.
    std::mutex mutex;
    std::condition_variable changed;
    // Indexing adds a zero entry for a type not seen yet, so even the reads in the wait predicates
    // can change the map and need the mutex.
    std::map<MediaEventType, int> sourceEvents;
    int failedPauses = 0;
    std::vector<std::string> errors;
    std::vector<Ref<IMFMediaStream>> streams;
    std::vector<std::thread> drains;
    std::atomic<int> samples{0};
    std::atomic<int> streamErrors{0};

    std::thread reader([&] {
        for (;;) {
            Ref<IMFMediaEvent> event;
            if (FAILED(source->GetEvent(0, event.Put()))) {
                return;  // shut down
            }
            MediaEventType type = TypeOf(event.Get());
            std::lock_guard guard(mutex);
            ++sourceEvents[type];
            if (type == MEError) {
                errors.push_back(HResultName(StatusOf(event.Get())));
            }
            // A pause can be accepted by the call and still fail later. Its MESourcePaused event
            // then carries the failure, so it counts as a closing event and also predicts one
            // MEError.
            if (type == MESourcePaused && FAILED(StatusOf(event.Get()))) {
                ++failedPauses;
            }
            if (type == MENewStream) {
                PropVariant value;
                event->GetValue(&value);
                auto stream = QueryInterface<IMFMediaStream>(value.Unknown());
                streams.push_back(stream);
                // stream is captured by value, so the drain keeps its own reference after this
                // iteration ends.
                drains.emplace_back([&samples, &streamErrors, &mutex, &changed, stream] {
                    for (;;) {
                        Ref<IMFMediaEvent> e;
                        if (FAILED(stream->GetEvent(0, e.Put()))) {
                            return;
                        }
                        MediaEventType t = TypeOf(e.Get());
                        if (t == MEMediaSample) {
                            // samples is atomic, yet it is raised under the mutex so that a waiter
                            // can't test its predicate, miss the change and sleep through the
                            // notification.
                            std::lock_guard guard(mutex);
                            samples.fetch_add(1);
                            changed.notify_all();
                        } else if (FAILED(StatusOf(e.Get()))) {
                            streamErrors.fetch_add(1);
                        }
                    }
                });
            }
            changed.notify_all();
        }
    });

    std::atomic<int> starts{0};
    std::atomic<int> pauses{0};
    std::atomic<int> stops{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            for (int i = 0; i < 60; ++i) {
                switch (random() % 5) {
                    case 0: {
                        // About half the starts seek to 0 to 19 times 1,000,000 units of 100 ns,
                        // so a draw of 7 means 0.7 s. The others pass an empty variant, which asks
                        // for the current position.
                        PropVariant position =
                            random() % 2 ? PropVariant::FromInt64(static_cast<std::int64_t>(random() % 20) * 1000000)
                                         : PropVariant();
                        if (SUCCEEDED(source->Start(pd.Get(), nullptr, &position))) starts.fetch_add(1);
                        break;
                    }
                    case 1:
                        if (SUCCEEDED(source->Pause())) pauses.fetch_add(1);
                        break;
                    case 2:
                        if (SUCCEEDED(source->Stop())) stops.fetch_add(1);
                        break;
                    default: {
                        Ref<IMFMediaStream> stream;
                        {
                            std::lock_guard guard(mutex);
                            if (!streams.empty()) stream = streams[random() % streams.size()];
                        }
                        // The reference was copied under the mutex and is used after its release,
                        // so requests can overlap the other threads' calls. The result is ignored
                        // because a request may meet a state that refuses it.
                        if (stream) stream->RequestSample(nullptr);
                        break;
                    }
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    {
        std::unique_lock lock(mutex);
        // Events can still be queued when the workers finish, hence a wait. A Start ends in either
        // MESourceStarted or MESourceSeeked, so the two are summed.
        bool done = changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return sourceEvents[MESourceStarted] + sourceEvents[MESourceSeeked] == starts.load() &&
                   sourceEvents[MESourcePaused] == pauses.load() && sourceEvents[MESourceStopped] == stops.load() &&
                   sourceEvents[MEError] >= failedPauses;  // a refused pause's MEError follows its event
        });
        EXPECT_TRUE(done) << "started " << sourceEvents[MESourceStarted] + sourceEvents[MESourceSeeked] << "/"
                          << starts.load() << " paused " << sourceEvents[MESourcePaused] << "/" << pauses.load()
                          << " stopped " << sourceEvents[MESourceStopped] << "/" << stops.load();
        // The only failures: pauses from a state other than Started (each also raises MEError).
        EXPECT_EQ(sourceEvents[MEError], failedPauses) << ::testing::PrintToString(errors);
    }
    EXPECT_GT(starts.load(), 0);
    // Still serving: started once more, a request is answered.
    PropVariant here;
    ASSERT_EQ(source->Start(pd.Get(), nullptr, &here), S_OK);
    {
        std::unique_lock lock(mutex);
        int before = samples.load();
        int startedBefore = sourceEvents[MESourceStarted] + sourceEvents[MESourceSeeked];
        changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return sourceEvents[MESourceStarted] + sourceEvents[MESourceSeeked] > startedBefore;
        });
        ASSERT_FALSE(streams.empty());
        streams[0]->RequestSample(nullptr);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return samples.load() > before; }));
    }
    EXPECT_EQ(streamErrors.load(), 0);
    EXPECT_EQ(source->Shutdown(), S_OK);
    // The reader goes first because it may still be adding to drains; once it has ended, the
    // vector can be walked.
    reader.join();
    for (auto& d : drains) {
        d.join();
    }
}

}  // namespace
}  // namespace Velmora
