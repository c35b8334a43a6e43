#include "tools/record_writer.h"

#include <cryptopp/sha.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/unique.h"
#include "format/setup_format.h"
#include "signature/md5.h"
#include "signature/signed_blocks.h"
#include "tools/host_files.h"
#include "tools/tool_errors.h"

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr size_t kReadPiece = size_t{1} << 20;

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

uint32_t ChangedWhileRead(const std::string& path, std::string* error) {
  return Fail(error, orverr::kFileInvalid, Quoted(path) + " changed while it was read");
}

// Reads an input front to back, exactly the size it had when planned.
class InputReader {
 public:
  uint32_t Open(const std::string& path, uint64_t size, std::string* error) {
    path_ = path;
    left_ = size;
    file_.reset(OpenFileFromArg(path.c_str(), "rb"));
    if (!file_) return FailErrno(error, "cannot read " + Quoted(path));
    return 0;
  }
  // Up to `size` bytes; *got is 0 only at the planned end.
  uint32_t Read(uint8_t* data, size_t size, size_t* got, std::string* error) {
    const size_t want = left_ < size ? static_cast<size_t>(left_) : size;
    *got = want ? std::fread(data, 1, want, file_.get()) : 0;
    if (*got != want) {
      return std::ferror(file_.get()) ? FailErrno(error, "cannot read " + Quoted(path_))
                                      : ChangedWhileRead(path_, error);
    }
    left_ -= *got;
    sha_.Update(data, *got);
    return 0;
  }
  // At the planned end: the file must end too.
  uint32_t Finish(uint8_t sha256[32], std::string* error) {
    const bool more = std::fgetc(file_.get()) != EOF;
    file_.reset();
    if (left_ || more) return ChangedWhileRead(path_, error);
    sha_.Final(sha256);
    return 0;
  }
  uint64_t Left() const { return left_; }

 private:
  std::string path_;
  uint64_t left_ = 0;
  CStdioFile file_;
  CryptoPP::SHA256 sha_;
};

// ---- Work in flight ----

struct Item {
  virtual ~Item() = default;
  // On a worker thread.
  virtual void Run() {}
  size_t record = 0;
  bool needsWorker = false;
  bool done = false;  // guarded by the pool's mutex
  uint32_t result = 0;
  std::string error;
};

// A piece of a zlib package.
struct PieceItem : Item {
  PackLevel level = kDefaultPackLevel;
  std::vector<uint8_t> input;
  bool first = false;
  bool last = false;
  size_t inputSize = 0;
  uint32_t adler = 1;  // of the package's content up to this piece's end
  std::vector<uint8_t> packed;
  void Run() override {
    const int32_t r = DeflatePiece(level, input.data(), input.size(), last, &packed);
    if (r) {
      result = r == kDeflateNoMemory ? orverr::kNotEnoughMemory : orverr::kDataInvalid;
      error = r == kDeflateNoMemory ? "out of memory" : "the zlib packer failed";
    }
    // The input is no longer needed; let its memory go now.
    std::vector<uint8_t>().swap(input);
  }
};

class ReaderSource : public LzmaSource {
 public:
  explicit ReaderSource(InputReader* reader, std::atomic<uint64_t>* progress)
      : reader_(reader), progress_(progress) {}
  bool Read(uint8_t* data, size_t size, size_t* got) override {
    if (reader_->Read(data, size, got, &error)) return false;
    progress_->fetch_add(*got, std::memory_order_relaxed);
    return true;
  }
  std::string error;

 private:
  InputReader* reader_;
  std::atomic<uint64_t>* progress_;
};

class SpoolSink : public LzmaSink {
 public:
  explicit SpoolSink(Spool* spool) : spool_(spool) {}
  bool Write(const uint8_t* data, size_t size) override {
    code = spool_->Append(data, size, &error);
    return code == 0;
  }
  uint32_t code = 0;
  std::string error;

 private:
  Spool* spool_;
};

// A whole LZMA package, packed by a worker into its spool.
struct LzmaItem : Item {
  LzmaItem(std::string spoolBeside, const RecordInput& in)
      : spool(std::move(spoolBeside)), input(in) {}
  PackLevel level = kDefaultPackLevel;
  unsigned threads = 1;  // for the encoder's match finder
  Spool spool;
  RecordInput input;
  uint8_t sha256[32] = {};
  std::atomic<uint64_t>* progress = nullptr;
  const std::atomic<bool>* stop = nullptr;
  void Run() override {
    InputReader reader;
    if ((result = reader.Open(input.path, input.size, &error))) return;
    ReaderSource source(&reader, progress);
    SpoolSink sink(&spool);
    const int32_t r = LzmaPackStream(level, input.size, threads, &source, &sink, stop);
    if (r == kLzmaReadFailed && !source.error.empty()) {
      result = orverr::kFileInvalid;
      error = source.error;
      return;
    }
    if (r == kLzmaWriteFailed) {
      result = sink.code;
      error = sink.error;
      return;
    }
    if (r) {
      result = r == 2 ? orverr::kNotEnoughMemory : orverr::kDataInvalid;
      error = r == kLzmaStopped ? "stopped" : "the LZMA packer failed (" + std::to_string(r) + ")";
      return;
    }
    result = reader.Finish(sha256, &error);
  }
};

// Worker threads running items in the order submitted.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Items not yet started are dropped; running ones finish.
  ~WorkPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Submit(Item* item) {
    if (!item->needsWorker) {
      std::lock_guard<std::mutex> lock(mutex_);
      item->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(item);
    }
    wake_.notify_one();
  }
  // Waits until `item` is done, calling tick() about every `period`.
  template <typename Tick>
  void Wait(Item* item, std::chrono::milliseconds period, Tick tick) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!item->done) {
      if (!finished_.wait_for(lock, period, [item] { return item->done; })) {
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      Item* item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      item->Run();
      lock.lock();
      item->done = true;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Item*> queue_;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// ---- The coordinator ----

class RecordWriter {
 public:
  RecordWriter(const RecordOptions& options, const std::vector<RecordInput>& inputs,
               BuildOutput* out, std::vector<StoredRecord>* stored)
      : options_(options), inputs_(inputs), out_(out), stored_(stored) {}
  uint32_t Run(std::string* error);

 private:
  // Making items, in the output's order.
  bool MoreToMake() const { return next_ < inputs_.size(); }
  uint32_t MakeNext(std::unique_ptr<Item>* item, std::string* error);
  uint32_t MakePiece(std::unique_ptr<Item>* item, std::string* error);
  // Writing what they made.
  uint32_t Consume(Item* item, std::string* error);
  uint32_t ConsumePiece(PieceItem* piece, std::string* error);
  uint32_t ConsumeLzma(LzmaItem* lzma, std::string* error);
  uint32_t CopyInput(size_t record, std::string* error);
  uint32_t BeginRecord(size_t record, std::string* error);
  uint32_t EndRecord(std::string* error);
  uint32_t CheckSize(std::string* error);
  void Report();
  // Packages still being packed stop at their next progress call.
  uint32_t Abort(uint32_t r) {
    stop_ = true;
    return r;
  }

  const RecordOptions& options_;
  const std::vector<RecordInput>& inputs_;
  BuildOutput* out_;
  std::vector<StoredRecord>* stored_;

  // The zlib package being read into pieces.
  size_t next_ = 0;
  std::unique_ptr<InputReader> reading_;
  bool firstPiece_ = true;
  uint32_t adlerMaking_ = 1;
  // The record being written.
  uint64_t recordStart_ = 0;
  size_t record_ = 0;
  uint32_t adler_ = 1;  // of what went out of the package so far
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point lastReport_;
};

uint32_t RecordWriter::Run(std::string* error) {
  stored_->assign(inputs_.size(), StoredRecord());
  const unsigned jobs = options_.jobs ? options_.jobs : 1;
  const size_t window = 2 * jobs + 2;
  // Declared before the pool: the pool is joined before the items go.
  std::deque<std::unique_ptr<Item>> flight;
  WorkPool pool(jobs);
  for (;;) {
    while (MoreToMake() && flight.size() < window) {
      std::unique_ptr<Item> item;
      if (uint32_t r = MakeNext(&item, error)) return Abort(r);
      pool.Submit(item.get());
      flight.push_back(std::move(item));
    }
    if (flight.empty()) break;
    Item* front = flight.front().get();
    pool.Wait(front, std::chrono::milliseconds(100), [this] { Report(); });
    if (uint32_t r = Consume(front, error)) return Abort(r);
    flight.pop_front();
    Report();
  }
  return 0;
}

uint32_t RecordWriter::MakeNext(std::unique_ptr<Item>* item, std::string* error) {
  const RecordInput& input = inputs_[next_];
  if (input.kind != StoreKind::kPackage) {
    item->reset(new Item);
    (*item)->record = next_++;
    return 0;
  }
  if (options_.packer == kPackageZlib) return MakePiece(item, error);
  LzmaItem* lzma = new LzmaItem(out_->SpoolBeside(), input);
  item->reset(lzma);
  lzma->record = next_++;
  lzma->needsWorker = true;
  lzma->level = options_.level;
  lzma->threads = options_.jobs;
  lzma->progress = &done_;
  lzma->stop = &stop_;
  return 0;
}

uint32_t RecordWriter::MakePiece(std::unique_ptr<Item>* item, std::string* error) {
  const RecordInput& input = inputs_[next_];
  if (!reading_) {
    reading_.reset(new InputReader);
    if (uint32_t r = reading_->Open(input.path, input.size, error)) return r;
    firstPiece_ = true;
  }
  PieceItem* piece = new PieceItem;
  item->reset(piece);
  piece->record = next_;
  piece->needsWorker = true;
  piece->level = options_.level;
  piece->first = firstPiece_;
  firstPiece_ = false;
  const size_t want = reading_->Left() < kDeflatePieceSize ? static_cast<size_t>(reading_->Left())
                                                           : kDeflatePieceSize;
  try {
    piece->input.resize(want);
  } catch (const std::bad_alloc&) {
    return Fail(error, orverr::kNotEnoughMemory, "out of memory");
  }
  size_t got = 0;
  if (uint32_t r = reading_->Read(piece->input.data(), want, &got, error)) return r;
  piece->inputSize = got;
  adlerMaking_ = Adler32(piece->first ? 1 : adlerMaking_, piece->input.data(), got);
  piece->adler = adlerMaking_;
  piece->last = reading_->Left() == 0;
  if (piece->last) {
    if (uint32_t r = reading_->Finish((*stored_)[next_].sha256, error)) return r;
    reading_.reset();
    ++next_;
  }
  return 0;
}

uint32_t RecordWriter::Consume(Item* item, std::string* error) {
  if (item->result)
    return Fail(error, item->result,
                "cannot store " + Quoted(inputs_[item->record].path) + ": " + item->error);
  if (PieceItem* piece = dynamic_cast<PieceItem*>(item)) return ConsumePiece(piece, error);
  if (LzmaItem* lzma = dynamic_cast<LzmaItem*>(item)) return ConsumeLzma(lzma, error);
  return CopyInput(item->record, error);
}

uint32_t RecordWriter::BeginRecord(size_t record, std::string* error) {
  recordStart_ = out_->Size();
  record_ = record;
  (*stored_)[record].offset = recordStart_;
  return CheckSize(error);
}

uint32_t RecordWriter::CheckSize(std::string* error) {
  if (out_->Size() <= kMaxFileSize) return 0;
  return Fail(error, orverr::kFileTooLarge,
              "the setup file passes 4 GiB (offsets are 32-bit) while its records are written: "
              "store less, or pack it more tightly");
}

uint32_t RecordWriter::ConsumePiece(PieceItem* piece, std::string* error) {
  const RecordInput& input = inputs_[piece->record];
  uint32_t r = 0;
  if (piece->first) {
    if ((r = BeginRecord(piece->record, error))) return r;
    std::vector<uint8_t> header;
    AppendPackageHeader(kPackageZlib, 0, 0, &header);
    header.resize(header.size() + 2);
    ZlibStreamHeader(options_.level, header.data() + kPackageHeaderSize);
    if ((r = out_->Append(header.data(), header.size(), error))) return r;
  }
  adler_ = piece->adler;
  if ((r = out_->Append(piece->packed.data(), piece->packed.size(), error))) return r;
  done_.fetch_add(piece->inputSize, std::memory_order_relaxed);
  if ((r = CheckSize(error)) || !piece->last) return r;
  uint8_t trailer[4];
  StoreBe32(trailer, adler_);
  if ((r = out_->Append(trailer, sizeof trailer, error))) return r;
  const uint64_t packed = out_->Size() - recordStart_ - kPackageHeaderSize;
  if (packed > kMaxFileSize) return CheckSize(error);
  std::vector<uint8_t> header;
  AppendPackageHeader(kPackageZlib, static_cast<uint32_t>(input.size),
                      static_cast<uint32_t>(packed), &header);
  if ((r = out_->WriteAt(recordStart_, header.data(), header.size(), error))) return r;
  return EndRecord(error);
}

uint32_t RecordWriter::ConsumeLzma(LzmaItem* lzma, std::string* error) {
  uint32_t r = BeginRecord(lzma->record, error);
  if (r) return r;
  if (lzma->spool.Size() > kMaxFileSize) {
    return Fail(
        error, orverr::kFileTooLarge,
        "the setup file would pass 4 GiB (offsets are 32-bit): " + Quoted(lzma->input.path) +
            " packs to " + std::to_string(lzma->spool.Size()) + " bytes");
  }
  std::vector<uint8_t> header;
  AppendPackageHeader(kPackageLzma, static_cast<uint32_t>(lzma->input.size),
                      static_cast<uint32_t>(lzma->spool.Size()), &header);
  if ((r = out_->Append(header.data(), header.size(), error)) ||
      (r = lzma->spool.CopyTo(out_, error)) || (r = CheckSize(error))) {
    return r;
  }
  std::memcpy((*stored_)[lzma->record].sha256, lzma->sha256, 32);
  return EndRecord(error);
}

// A package's or a plain file's record is complete: its block, if any.
uint32_t RecordWriter::EndRecord(std::string* error) {
  uint8_t digest[16];
  uint32_t r = DigestOutput(out_, recordStart_, out_->Size(), digest, error);
  if (r) return r;
  uint8_t block[kBinaryBlockSize];
  if ((r = MakeBinaryBlock(*options_.keys, 0, digest, block))) {
    return Fail(error, r, "cannot sign a record: " + ResultText(r));
  }
  if ((r = out_->Append(block, sizeof block, error))) return r;
  (*stored_)[record_].length = out_->Size() - recordStart_;
  return CheckSize(error);
}

// Plain and text records: the bytes as they are (a text followed by its block).
uint32_t RecordWriter::CopyInput(size_t record, std::string* error) {
  const RecordInput& input = inputs_[record];
  uint32_t r = BeginRecord(record, error);
  if (r) return r;
  InputReader reader;
  if ((r = reader.Open(input.path, input.size, error))) return r;
  std::vector<uint8_t> buffer(kReadPiece);
  Md5Context printable;
  Md5Init(&printable);
  for (;;) {
    size_t got = 0;
    if ((r = reader.Read(buffer.data(), buffer.size(), &got, error))) return r;
    if (got == 0) break;
    if (input.kind == StoreKind::kText) Md5AddPrintable(&printable, buffer.data(), got);
    if ((r = out_->Append(buffer.data(), got, error)) || (r = CheckSize(error))) return r;
    done_.fetch_add(got, std::memory_order_relaxed);
    Report();
  }
  if ((r = reader.Finish((*stored_)[record].sha256, error))) return r;
  if (input.kind == StoreKind::kText) {
    uint8_t digest[16];
    Md5Final(&printable, digest);
    std::string block;
    if ((r = MakeTextSignatureBlockForDigest(*options_.keys, 0, digest, &block))) {
      return Fail(error, r, "cannot sign " + Quoted(input.path) + ": " + ResultText(r));
    }
    if ((r = out_->Append(block.data(), block.size(), error))) return r;
  }
  (*stored_)[record].length = out_->Size() - recordStart_;
  return CheckSize(error);
}

void RecordWriter::Report() {
  if (!options_.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReport_ < std::chrono::milliseconds(100)) return;
  lastReport_ = now;
  options_.progress->Update(options_.progressBase + done_.load(std::memory_order_relaxed),
                            options_.progressTotal, out_->Size());
}

}  // namespace

unsigned DefaultJobs() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

void AppendPackageHeader(PackageKind kind, uint32_t unpacked, uint32_t packed,
                         std::vector<uint8_t>* out) {
  const char* magic = kind == kPackageLzma ? kPackageMagicLzma : kPackageMagicZlib;
  out->insert(out->end(), magic, magic + kPackageMagicSize);
  uint8_t sizes[8];
  StoreLe32(sizes, unpacked);
  StoreLe32(sizes + 4, packed);
  out->insert(out->end(), sizes, sizes + sizeof sizes);
}

namespace {

class BufferSource : public LzmaSource {
 public:
  BufferSource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  bool Read(uint8_t* data, size_t size, size_t* got) override {
    *got = size < left_ ? size : left_;
    if (*got) std::memcpy(data, data_, *got);
    data_ += *got;
    left_ -= *got;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

class VectorSink : public LzmaSink {
 public:
  explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override {
    try {
      out_->insert(out_->end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace

uint32_t AppendPackage(PackageKind kind, PackLevel level, const uint8_t* data, size_t size,
                       std::vector<uint8_t>* out) {
  const size_t start = out->size();
  AppendPackageHeader(kind, static_cast<uint32_t>(size), 0, out);
  int32_t r = 0;
  if (kind == kPackageZlib) {
    out->resize(out->size() + 2);
    ZlibStreamHeader(level, out->data() + out->size() - 2);
    // An empty content is one empty piece.
    size_t at = 0;
    do {
      const size_t piece = size - at < kDeflatePieceSize ? size - at : kDeflatePieceSize;
      r = DeflatePiece(level, data + at, piece, at + piece == size, out);
      at += piece;
    } while (!r && at < size);
    uint8_t adler[4];
    StoreBe32(adler, Adler32(1, data, size));
    out->insert(out->end(), adler, adler + 4);
  } else {
    BufferSource source(data, size);
    VectorSink sink(out);
    r = LzmaPackStream(level, size, 1, &source, &sink, nullptr);
  }
  if (r) {
    out->resize(start);
    return r == kDeflateNoMemory || r == 2 ? orverr::kNotEnoughMemory : orverr::kDataInvalid;
  }
  StoreLe32(out->data() + start + 20,
            static_cast<uint32_t>(out->size() - start - kPackageHeaderSize));
  return 0;
}

uint32_t DigestOutput(BuildOutput* out, uint64_t from, uint64_t to, uint8_t digest[16],
                      std::string* error) {
  Md5Context ctx;
  Md5Init(&ctx);
  const uint32_t r = ReadOutputPieces(
      out, from, to,
      [&ctx](const uint8_t* data, size_t size) {
        Md5Update(&ctx, data, size);
        return uint32_t{0};
      },
      error);
  if (!r) Md5Final(&ctx, digest);
  return r;
}

uint32_t WriteRecords(const RecordOptions& options, const std::vector<RecordInput>& inputs,
                      BuildOutput* out, std::vector<StoredRecord>* stored, std::string* error) {
  RecordWriter writer(options, inputs, out, stored);
  return writer.Run(error);
}
