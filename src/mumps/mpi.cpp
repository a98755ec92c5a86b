/*
 * Starts and stops MPI and carries 64-bit integers and strings between ranks. Strings travel in
 * two collectives, their lengths first and then the characters, so every rank must call the string
 * forms at the same points as well. Every call passed to `check` throws on any return other than
 * MPI_SUCCESS.
 */
#include "mumps/mpi.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace gw {

namespace {

void check(int code, const char* what) {
  if (code != MPI_SUCCESS) throw std::runtime_error(std::string("MPI: ") + what + " failed");
}

}  // namespace

MpiSession::MpiSession(int* argc, char*** argv) {
  int provided = 0;
  check(MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided), "MPI_Init_thread");
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

MpiSession::~MpiSession() { MPI_Finalize(); }

Collective::Collective(MPI_Comm comm) : comm_(comm) {
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
}

std::int64_t Collective::broadcast(std::int64_t value) const {
  check(MPI_Bcast(&value, 1, MPI_INT64_T, 0, comm_), "MPI_Bcast");
  return value;
}

std::int64_t Collective::broadcast_waiting(std::int64_t value) const {
  MPI_Request request;
  check(MPI_Ibcast(&value, 1, MPI_INT64_T, 0, comm_, &request), "MPI_Ibcast");
  // The wait between tests doubles from 50 microseconds up to 20 ms: 50, 100, 200 and so on to 12
  // 800, then capped at 20 000.
  auto pause = std::chrono::microseconds(50);
  for (int done = 0;;) {
    check(MPI_Test(&request, &done, MPI_STATUS_IGNORE), "MPI_Test");
    if (done) return value;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
}

std::string Collective::broadcast(const std::string& text) const {
  const auto length = broadcast(static_cast<std::int64_t>(text.size()));
  // Only the root's text counts; the others receive into a buffer of the broadcast length.
  std::string out = root() ? text : std::string(static_cast<std::size_t>(length), '\0');
  check(MPI_Bcast(out.data(), static_cast<int>(length), MPI_CHAR, 0, comm_), "MPI_Bcast");
  return out;
}

std::vector<std::int64_t> Collective::gather(std::int64_t value) const {
  // Only the root receives, so only it needs a buffer.
  std::vector<std::int64_t> all(root() ? static_cast<std::size_t>(size_) : 0);
  check(MPI_Gather(&value, 1, MPI_INT64_T, all.data(), 1, MPI_INT64_T, 0, comm_), "MPI_Gather");
  return all;
}

std::vector<std::string> Collective::gather(const std::string& text) const {
  const std::vector<std::int64_t> lengths = gather(static_cast<std::int64_t>(text.size()));
  std::vector<int> counts, offsets;
  std::string joined;
  if (root()) {
    // Offsets are running sums: lengths 3, 0 and 5 give offsets 0, 3 and 3 in an 8-character
    // buffer.
    int at = 0;
    for (const std::int64_t n : lengths) {
      counts.push_back(static_cast<int>(n));
      offsets.push_back(at);
      at += static_cast<int>(n);
    }
    joined.resize(static_cast<std::size_t>(at));
  }
  check(MPI_Gatherv(text.data(), static_cast<int>(text.size()), MPI_CHAR, joined.data(), counts.data(),
                    offsets.data(), MPI_CHAR, 0, comm_),
        "MPI_Gatherv");
  std::vector<std::string> out;
  // `counts` is empty away from the root, so there the result is empty.
  for (std::size_t r = 0; r < counts.size(); ++r)
    out.push_back(joined.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(counts[r])));
  return out;
}

std::string host_name() {
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  // Uses the returned length rather than the terminating zero.
  return std::string(name, static_cast<std::size_t>(length));
}

}  // namespace gw
