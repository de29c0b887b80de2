// The S3 uploader against curl: the same 1 GiB file (sparse) is uploaded to
// a local S3 server (s3rver) through AWS_Uploader and with `curl -T`, with
// the same cloud-signed headers, and along the daemon's whole road (the fake
// cloud lists a pending transfer of the file, the library's upload checker
// makes the task, a worker fetches the signature, uploads, verifies and the
// library starts encoding), in interleaved repetitions. At the end the
// program prints the rates in MB/s, their ratios to curl, and the peak
// resident size of this process after a small and after the large uploads:
// the upload is streamed, so the peak must not grow with the file.
//
//   upload_bench [--size-mib=N] [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/child_process.h"
#include "repetitions.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "transfer/aws_signing.h"
#include "transfer/aws_uploader.h"
#include "transfer/s3_names.h"
#include "upload_road.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server creates this bucket, SignedInfo signs for it and the road uploads to it, so all three
// must use the same name.
constexpr const char* kBucket = "media";
constexpr int64_t kMiB = 1024 * 1024;

// What main prepares and the benchmark functions read through Shared(), as they receive nothing
// but the benchmark state. path and size describe the large file and must be set before the
// benchmarks run. Members are destroyed in reverse order, so the road goes before the server it
// was started with.
struct Setup {
  std::unique_ptr<LURNA::test::S3rver> server;
  std::unique_ptr<lusync_bench::UploadRoad> road;
  LURNA::test::TempDir dir;
  std::string path;
  int64_t size = 0;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// A high-water mark in KiB on Linux: it never falls during the life of the process, so the small
// upload must be measured before any large one. RUSAGE_SELF leaves out child processes, so curl's
// memory isn't counted.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// resize_file needs an existing file, hence the empty one created first. The added length reads as
// zeros, and on a file system with holes it takes up almost no disk space.
void MakeSparseFile(const std::string& path, int64_t size) {
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

// The headers and signature the cloud hands out for a PUT of `key`.
LURNA::AWS_Info SignedInfo(const std::string& key, const std::string& path) {
  // The three empty lines after PUT in the signed text are the MD5, content type and date; the
  // date is left empty because x-amz-date carries it. The x-amz- headers follow in alphabetical
  // order, then the bucket and encoded key. The header and the signed text must hold the same date
  // string, so it is formatted once; a second call could fall in the next second and break the
  // signature.
  LURNA::AWS_Info info;
  info.s3Host = Shared().server->Host();
  info.bucket = kBucket;
  info.key = key;
  info.localPath = path;
  info.accessKeyId = LURNA::test::S3rver::kAccessKeyId;
  const std::string date = LURNA::FormatHttpDate();
  info.headers["x-amz-acl"] = "public-read";
  info.headers["x-amz-date"] = date;
  info.signature =
      LURNA::HmacSha1Base64(LURNA::test::S3rver::kSecret, "PUT\n\n\n\nx-amz-acl:public-read\nx-amz-date:" + date +
                                                              "\n/" + kBucket + "/" + LURNA::EncodeKey(key));
  return info;
}

// Keeps the uploader's printed headers and progress lines off the console.
class QuietOutput {
 public:
  // Works on the descriptors, not the streams, so it also catches output from printf and from code
  // that writes to descriptors 1 and 2 directly. Flushing first sends text already buffered to the
  // real console; otherwise it would end up in /dev/null.
  QuietOutput() {
    std::cout.flush();
    std::fflush(nullptr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  // The flush must come before the descriptors are put back, or text buffered during the quiet
  // time would appear on the console after all.
  ~QuietOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }
  // A copy would restore and close the same saved descriptors a second time.
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  int saved_out_;
  int saved_err_;
};

// Carries the final event from the uploader's callback to the waiting caller. A code of 0 means
// that no final event has come yet; mutex guards it.
struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  int code = 0;
};

// Called with the Outcome that was given to Upload as user data. Only the three codes that end an
// upload are stored; other events pass through, so progress can't wake the caller early.
int OnEvent(LURNA::AWS_UploadRecord* record, void* userData) {
  auto* outcome = static_cast<Outcome*>(userData);
  if (record->code == LURNA::AWS_S3_UPLOAD_COMPLETE || record->code == LURNA::AWS_S3_UPLOAD_ERROR ||
      record->code == LURNA::AWS_S3_UPLOAD_ABORT) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->code = record->code;
    }
    outcome->cv.notify_all();
  }
  return 0;
}

// One upload through AWS_Uploader, from the call to the final event (the
// verification request included); the final code.
int UploadWithUploader(const std::string& key, const std::string& path, double* seconds) {
  LURNA::AWS_Uploader uploader(LURNA::test::S3rver::kAccessKeyId, "");
  Outcome outcome;
  QuietOutput quiet;
  // The clock starts before SignedInfo is evaluated, so making the signature counts towards the
  // uploader's time.
  const auto start = Clock::now();
  const int id = uploader.Upload(SignedInfo(key, path), &OnEvent, &outcome);
  // With no upload started there is no event to wait for. The 0 returned differs from the complete
  // code, so callers treat it as a failure, and seconds keeps its old value.
  if (id == 0) return 0;
  std::unique_lock lock(outcome.mutex);
  // The predicate also covers an upload that ends before the wait begins: the code is then already
  // set and the wait returns at once.
  outcome.cv.wait(lock, [&] { return outcome.code != 0; });
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome.code;
}

// Reports the time measured inside UploadWithUploader, which leaves out redirecting the output and
// building the uploader. Each repetition writes the same key again.
void Uploader(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    const int code = UploadWithUploader("bench/uploader.bin", Shared().path, &seconds);
    if (code != LURNA::AWS_S3_UPLOAD_COMPLETE) {
      // A run marked as failed is left out of the times that TimesReporter keeps, so it can't
      // distort the rates.
      state.SkipWithError(("upload ended with code " + std::to_string(code)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * Shared().size);
}

// The baseline for the ratios. Signing happens before the clock starts, but starting the curl
// process is part of the time, as is waiting for it to end.
void Curl(benchmark::State& state) {
  for (auto _ : state) {
    const LURNA::AWS_Info info = SignedInfo("bench/curl.bin", Shared().path);
    LURNA::platform::ProcessOptions options;
    options.argv = {"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", Shared().path};
    for (const std::string& header :
         {"Date: " + LURNA::FormatHttpDate(), "Authorization: AWS " + info.accessKeyId + ":" + info.signature,
          "x-amz-acl: " + info.headers.at("x-amz-acl"), "x-amz-date: " + info.headers.at("x-amz-date")}) {
      options.argv.push_back("-H");
      options.argv.push_back(header);
    }
    // The bucket goes into the host name and not the path, while the signature names it in front
    // of the key.
    options.argv.push_back("http://" + info.bucket + "." + info.s3Host + "/" + LURNA::EncodeKey(info.key));
    std::string error;
    const auto start = Clock::now();
    auto curl = LURNA::platform::ChildProcess::Start(options, &error);
    // If curl could not be started there is no process to wait for; the empty status then leads to
    // the error branch below.
    const auto status = curl ? curl->Wait(std::chrono::minutes(10)) : std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Without its fail option curl exits with 0 even when the server answers with an HTTP error,
    // so the status code is checked too. The response body goes to /dev/null, which leaves only
    // the code from -w in the output: "200" on success.
    if (!status || !status->exited || status->code != 0 || curl->Output() != "200") {
      state.SkipWithError(("curl failed: " + error + (curl ? curl->Output() + curl->ErrorOutput() : "")).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * Shared().size);
}

// The road measures itself, and a negative time is its sign of failure. The inner block ends the
// quiet time before the result is looked at.
void WholeRoad(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    {
      QuietOutput quiet;
      seconds = Shared().road->Run();
    }
    if (seconds < 0) {
      state.SkipWithError("the road did not reach start-encoding");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * Shared().size);
}

// Prints, after the table, the rates and their ratios to curl, for the
// fastest and the median repetitions.
class RateReporter : public lusync_bench::TimesReporter {
 public:
  // Looks the times up by the names registered in main, so a name changed there must be changed
  // here too. If the uploader or curl has no times, because a filter left it out or each of its
  // runs failed, there is nothing to compare and only the usual table appears.
  void Finalize() override {
    TimesReporter::Finalize();
    const std::vector<double>* ours = Times("Upload/AWS_Uploader");
    const std::vector<double>* curl = Times("Upload/curl");
    if (ours == nullptr || curl == nullptr) return;
    // The times are milliseconds.
    const double mb = static_cast<double>(Shared().size) / 1e3;
    // mb is the size in bytes divided by 1000, and dividing that by milliseconds gives millions of
    // bytes per second. For 1024 MiB it is 1073741.8, so an upload of 2000 ms comes out as 536.9
    // MB/s. The shortest time gives the best rate.
    const double ours_best = mb / lusync_bench::Min(*ours), curl_best = mb / lusync_bench::Min(*curl);
    const double ours_median = mb / lusync_bench::Median(*ours), curl_median = mb / lusync_bench::Median(*curl);
    std::printf("\n%-10s %14s %14s\n", "MB/s", "fastest", "median");
    std::printf("%-10s %14.1f %14.1f\n", "uploader", ours_best, ours_median);
    std::printf("%-10s %14.1f %14.1f\n", "curl -T", curl_best, curl_median);
    // Above 100% the uploader was faster than curl. The fastest column compares the best run of
    // each side, which need not have been neighbours in time.
    std::printf("%-10s %13.1f%% %13.1f%%\n", "ratio", 100 * ours_best / curl_best, 100 * ours_median / curl_median);
    // The road is optional here: without times for it, the uploader and curl are still compared.
    if (const std::vector<double>* road = Times("Upload/whole road")) {
      const double road_best = mb / lusync_bench::Min(*road), road_median = mb / lusync_bench::Median(*road);
      std::printf("%-10s %14.1f %14.1f\n", "road", road_best, road_median);
      std::printf("%-10s %13.1f%% %13.1f%%\n", "ratio", 100 * road_best / curl_best, 100 * road_median / curl_median);
    }
    std::printf("(%.0f MB file, %zu repetitions each)\n", static_cast<double>(Shared().size) / 1e6, ours->size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = lusync_bench::AnswerCommandLine(
          argc, argv,
          "usage: upload_bench [--size-mib=N, default 1024] [--benchmark_repetitions=N, default 5] "
          "[other --benchmark_ flags]\n"
          "A sparse file uploaded to a local s3rver by AWS_Uploader, by curl and along the daemon's whole road.\n",
          {"--size-mib=", "--benchmark_", "--v="})) {
    return *status;
  }
  // Our own flag is taken out because RunInterleaved stops at arguments the benchmark library
  // doesn't know. The program name stays first in args, since RunInterleaved inserts its default
  // flags right behind it.
  int64_t size_mib = 1024;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0) {
      size_mib = std::atoll(argv[i] + 11);
    } else {
      args.push_back(argv[i]);
    }
  }
  Setup& setup = Shared();
  std::string error;
  // The server comes first because both SignedInfo and the road need its host.
  setup.server = LURNA::test::S3rver::Start({.buckets = {kBucket}}, &error);
  if (!setup.server) {
    std::fprintf(stderr, "cannot start s3rver: %s\n", error.c_str());
    return 1;
  }

  // A small upload first: the peak it leaves is the baseline.
  const std::string small = setup.dir.Join("small.bin");
  MakeSparseFile(small, 16 * kMiB);
  double seconds = 0;
  // Runs outside the benchmark library, so it appears neither in the table nor in the rates.
  if (UploadWithUploader("bench/small.bin", small, &seconds) != LURNA::AWS_S3_UPLOAD_COMPLETE) {
    std::fprintf(stderr, "the warm-up upload failed\n");
    return 1;
  }
  // Must be read before the first large upload, as the peak can't go down again afterwards.
  const long peak_small = PeakRssKiB();

  setup.size = size_mib * kMiB;
  setup.path = setup.dir.Join("large.bin");
  MakeSparseFile(setup.path, setup.size);
  // One iteration makes each repetition a single upload, so the kept times are those of whole
  // uploads. UseManualTime makes the library take the value from SetIterationTime instead of its
  // own clock, which would include the setup around the upload.
  benchmark::RegisterBenchmark("Upload/AWS_Uploader", Uploader)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Upload/curl", Curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  // Started after the baseline was read, so whatever memory the road takes in this process shows
  // up in the second peak only.
  setup.road = lusync_bench::UploadRoad::Start(setup.server->Host(), setup.server->directory(), kBucket, setup.path, &error);
  if (!setup.road) {
    std::fprintf(stderr, "cannot set up the upload road: %s\n", error.c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("Upload/whole road", WholeRoad)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  RateReporter reporter;
  // Five repetitions are the default; a repetition flag in args comes later on the line and
  // replaces it.
  if (lusync_bench::RunInterleaved(args, 5, reporter) != 0) return 1;

  // Ends the road here, while the server and the temporary directory still exist, instead of
  // leaving it to the destruction of the shared setup at exit.
  setup.road.reset();
  // The second figure is the peak over everything run so far, including the road and the benchmark
  // library, not of one upload alone.
  std::printf("peak RSS: %ld KiB after a %lld MiB upload, %ld KiB after the %lld MiB uploads\n", peak_small,
              static_cast<long long>(16), PeakRssKiB(), static_cast<long long>(size_mib));
  return 0;
}
