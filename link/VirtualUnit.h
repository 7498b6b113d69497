// A simulated backup unit behind the port interface, for users without hardware and for tests.
// It answers on the lines of the variant group it is built for, takes a send (command, length,
// name, data) and keeps the image, serves an image to a receive, and answers the expanded
// header. Fault switches make it misbehave in the ways a real unit can.
//
// Its answers are immediate: each register read shows the state the last write produced. Its
// acknowledge line follows control bit 0 (set after 0x05, clear after 0x04 or 0x00), so contact
// leaves it clear: every send starts right, and so does a receive whose toggle stands where a
// send leaves it. A receive that continues an odd number of bytes (a second receive in one run)
// waits for a level this unit never shows and fails at its command.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileIo.h"
#include "link/PortIo.h"

namespace corvane {

struct VirtualUnitFaults {
  bool neverAnswerContact = false;    // the sync line never rises
  long long stopAcknowledgingAfter = -1;  // bytes acknowledged per transfer; < 0 no limit
  bool wrongSizeAnswer = false;       // the size code is answered with 0x5A instead of 0xA2
  bool negativeLength = false;        // a receive announces a length with its top bit set
};

class VirtualUnit : public PortIo {
 public:
  // `biosCode` picks the lines it answers on (1, 2: control lines; others: status lines).
  // With a non-empty `directory`, a completed send is stored there as a file named from the
  // name block, and a receive serves the newest file there; otherwise both stay in memory.
  VirtualUnit(std::uint16_t base, int biosCode, std::string directory = "");
  ~VirtualUnit() override;
  VirtualUnit(const VirtualUnit&) = delete;
  VirtualUnit& operator=(const VirtualUnit&) = delete;

  std::uint8_t ReadPort(std::uint16_t address) override;
  void WritePort(std::uint16_t address, std::uint8_t value) override;

  VirtualUnitFaults faults;

  // The image a receive is served in memory mode (also what the last completed send left).
  void ServeImage(std::vector<std::uint8_t> image, const std::string& fileName);

  // What the last send delivered.
  struct Delivery {
    bool complete = false;
    std::uint32_t length = 0;
    std::array<std::uint8_t, 11> name{};
    std::vector<std::uint8_t> data;  // memory mode only
    std::string storedPath;          // directory mode: the file written
    std::string storeError;          // directory mode: why it could not be kept
  };
  const Delivery& delivered() const { return delivery_; }
  int sendsCompleted() const { return sendsCompleted_; }
  // The size code bytes of the last expanded header.
  const std::vector<std::uint8_t>& sizeCode() const { return sizeCode_; }
  // Every byte taken since the last contact, capped to the first 64 (commands, blocks).
  const std::vector<std::uint8_t>& commandBytes() const { return command_; }
  long long contacts() const { return contacts_; }

  // The file a directory-mode unit would serve ("" when the directory holds none).
  static std::string NewestImageIn(const std::string& directory);
  // The file name a name block is stored under: NAME.EXT with the padding dropped; bytes that
  // cannot stand in a file name become '_'.
  static std::string FileNameFor(const std::array<std::uint8_t, 11>& name);

 private:
  enum class Phase { Idle, Taking, Giving };
  enum class Mode { None, Send, Receive, Expanded, Unknown };

  void StartTransfer();
  void TakeByte(std::uint8_t b);
  void StartGiving(std::vector<std::uint8_t> prefix, bool withImage);
  std::uint8_t GiveByte(std::uint64_t index);
  void StoreDataByte(std::uint8_t b);
  void FinishDelivery();
  void DropPartialFile();
  void FlushFileBuffer();

  std::uint16_t base_;
  bool controlGroup_;
  std::string directory_;

  std::uint8_t data_ = 0;
  std::uint8_t control_ = 0x04;
  bool sync_ = false;
  bool ack_ = false;
  int contactStep_ = 0;
  long long contacts_ = 0;

  Phase phase_ = Phase::Idle;
  Mode mode_ = Mode::None;
  long long taken_ = 0;  // bytes taken this transfer
  std::vector<std::uint8_t> command_;
  std::uint32_t length_ = 0;
  std::uint64_t dataTaken_ = 0;

  Delivery delivery_;
  int sendsCompleted_ = 0;
  int partialFd_ = -1;
  std::string partialPath_;
  std::vector<std::uint8_t> fileBuffer_;

  std::vector<std::uint8_t> served_;
  std::string servedName_ = "UNIT.V64";
  std::vector<std::uint8_t> sizeCode_;

  // Giving.
  std::vector<std::uint8_t> prefix_;
  bool giveImage_ = false;
  ReadOnlyFile serveFile_;
  std::uint64_t serveLength_ = 0;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkStart_ = 0;
  std::uint64_t giveIndex_ = 0;
  std::uint64_t giveTotal_ = 0;
  bool highShown_ = false;
  bool giveDone_ = false;
  std::uint8_t status_ = 0;
};

}  // namespace corvane
