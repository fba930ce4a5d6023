// The client library: requester access, connection handles, NCP requests and
// the bindery, server, queue and job file calls built on them.
//
// Every pointer argument is a far pointer (offset, then segment). Entry points
// return a 16-bit completion code, 0 for success, unless noted otherwise.
#ifndef NW_CLIENT_NWCLIENT_H
#define NW_CLIENT_NWCLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "port/port.h"

// Gives callers and library sources one vocabulary: far pointers, completion codes, packed records
// and the entry points that exchange them. Records and results travel by address, so the static
// assertions pin each record's size and offsets, and the compiler cannot tell one FarPointer
// argument from another. NCP calls describe their bytes in RequestFragment lists and pass these to
// NWREQUEST. Queue job calls first learn the server's version; newer replies land directly in the
// caller's record, while older ones pass through OldQueueJobEntry or local buffers. A serviced job
// runs from NWSERVICEQUEUEJOB2, which yields a DOS handle, to the finish or abort call, which
// closes it.
typedef port::FarPtr FarPointer;

// Passed as the list address where the fragment count beside it is 0, as attach, detach, finish
// and abort do for their replies.
inline constexpr FarPointer FAR_NULL = {0, 0};

// A far pointer to an object of this program: one the call only reads, or one
// it fills in (a result the caller reads afterwards).
inline FarPointer toFarPointer(const void* p) { return port::to_far(p); }
// Writable objects pick this overload. The FarPointer it yields carries no constness, so only the
// called function's contract says whether the object is written.
inline FarPointer toFarPointer(void* p) { return port::to_far(p); }

// ---------------------------------------------------------------------------
// Completion codes
// ---------------------------------------------------------------------------

inline constexpr uint16_t CC_SUCCESS = 0x0000;
inline constexpr uint16_t CC_COUNTRY_INFO_FAILED = 0x0001;
// This code and the ones up to 0x88FF share the high byte 0x88, which keeps them apart from the
// range starting at 0x8900. Compare all 16 bits, since a low byte alone does not identify a code.
inline constexpr uint16_t CC_CONN_NOT_IN_USE = 0x8801;
inline constexpr uint16_t CC_SERVER_NOT_CONNECTED = 0x880F;
inline constexpr uint16_t CC_NOT_VLM_CONNECTION = 0x8811;
inline constexpr uint16_t CC_BAD_PARAMETER = 0x8836;
inline constexpr uint16_t CC_NO_REQUESTER = 0x88FF;
// The low byte is zero, which leaves room for an 8-bit code: 0x8900 | 0x9C is 0x899C.
inline constexpr uint16_t CC_SERVER_ERROR_BASE = 0x8900;
inline constexpr uint16_t CC_UNSPECIFIED_ERROR = 0xFFFF;

// ---------------------------------------------------------------------------
// Requester state
// ---------------------------------------------------------------------------

inline constexpr uint16_t SHELL_NONE = 0;
inline constexpr uint16_t SHELL_LOADED = 1;
inline constexpr uint16_t SHELL_WITH_VLM = 2;
// This and VLM_PROBE_OK are separate bits, so one word can hold both: 0x8000 | 0x4000 is 0xC000.
// The shell values 0, 1 and 2 above are plain numbers, not flags.
inline constexpr uint16_t VLM_PRESENT = 0x8000;
inline constexpr uint16_t VLM_PROBE_OK = 0x4000;

// ---------------------------------------------------------------------------
// The register block of every requester and DOS call
// ---------------------------------------------------------------------------

struct __attribute__((packed)) RequesterRegs {
    // si with ds, and di with es, lie as offset then segment, the same order as a far pointer.
    uint16_t si;
    uint16_t ds;
    uint16_t di;
    uint16_t es;
    // DOS takes its function number in ah, so withHighByte can set it while a parameter in al
    // stays as it was.
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t bp;
    // DOS calls commonly report failure through the carry flag, bit 0 of this word, with the error
    // code in ax.
    uint16_t flags;
};
// Ten 16-bit slots make 20 bytes. The block is passed by address without a size, so these offsets
// are the whole agreement on where a register lies; a reordered field has to stop the build here.
static_assert(sizeof(RequesterRegs) == 20);
static_assert(offsetof(RequesterRegs, si) == 0);
static_assert(offsetof(RequesterRegs, ds) == 2);
static_assert(offsetof(RequesterRegs, di) == 4);
static_assert(offsetof(RequesterRegs, es) == 6);
static_assert(offsetof(RequesterRegs, ax) == 8);
static_assert(offsetof(RequesterRegs, bx) == 10);
static_assert(offsetof(RequesterRegs, cx) == 12);
static_assert(offsetof(RequesterRegs, dx) == 14);
static_assert(offsetof(RequesterRegs, bp) == 16);
static_assert(offsetof(RequesterRegs, flags) == 18);

// Byte halves of a slot: al is lowByte(ax), ah is highByte(ax); a slot with
// one half replaced is withLowByte(ax, al) or withHighByte(ax, ah).
inline constexpr uint8_t lowByte(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
// For 0x3D02 this gives 0x3D; the shift brings in zeros because w is unsigned.
inline constexpr uint8_t highByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
// The mask clears the old low half before the new one goes in: 0x3D00 with 0x02 gives 0x3D02.
inline constexpr uint16_t withLowByte(uint16_t w, uint8_t b) {
    return static_cast<uint16_t>((w & 0xFF00) | b);
}
// Widening b before the shift keeps its bits: 0x1234 with 0x3E gives 0x3E34, the low half
// unchanged.
inline constexpr uint16_t withHighByte(uint16_t w, uint8_t b) {
    return static_cast<uint16_t>((w & 0x00FF) | (static_cast<uint16_t>(b) << 8));
}

// The three request flags are distinct bits and combine by OR: REQ_USE_DS | REQ_USE_ES is 0x0003.
inline constexpr uint16_t REQ_USE_DS = 0x0001;
inline constexpr uint16_t REQ_USE_ES = 0x0002;
inline constexpr uint16_t REQ_NO_REQUESTER_CHECK = 0x0080;

uint16_t NWCALLSINIT(FarPointer in, FarPointer out);
uint16_t NWINITDBCS();
uint16_t NWINITVLM();
uint16_t _NWGETNWCALLSSTATE();
// regs must address a complete 20-byte RequesterRegs block; the FarPointer type cannot enforce
// that.
uint16_t NWSHELLREQUEST(FarPointer regs, uint16_t mask);
uint16_t NWVLMREQUEST(uint16_t callerID, uint16_t moduleID, uint16_t functionNumber,
                      FarPointer regs, uint16_t mask);

// ---------------------------------------------------------------------------
// Connection handles
// ---------------------------------------------------------------------------

uint16_t NWGETCONNECTIONHANDLE(FarPointer serverName, uint16_t reserved, FarPointer connHandle,
                               FarPointer reservedOut);
// connHandle is an address here, while calls such as NWISIDINUSE take the 16-bit handle itself.
uint16_t NWGETCONNECTIONID(FarPointer serverName, uint16_t reserved, FarPointer connHandle,
                           FarPointer reservedOut);
uint16_t NWISIDINUSE(uint16_t connHandle);
uint16_t NWLOCKCONNECTION(uint16_t connHandle);

// ---------------------------------------------------------------------------
// Request dispatch
// ---------------------------------------------------------------------------

struct __attribute__((packed)) RequestFragment {
    // Holds an address, not a copy, so the memory behind it must stay alive until NWREQUEST has
    // returned. The library's calls point it at locals of the calling function.
    FarPointer address;
    // Counted in bytes: how much to send in a request list, how much room there is in a reply
    // list.
    uint16_t length;
};
// Lists are plain arrays, so element i must start at byte 6 * i. Padding would shift every element
// after the first.
static_assert(sizeof(RequestFragment) == 6);
static_assert(offsetof(RequestFragment, address) == 0);
static_assert(offsetof(RequestFragment, length) == 4);

inline constexpr uint16_t NCP_BUFFER_SIZE = 546;

// The reply is spread over the reply fragments in list order after every
// send; bytes of the fragments that a short reply did not reach are zero.
uint16_t NWREQUEST(uint16_t connHandle, uint16_t function, uint16_t numReqFrags,
                   FarPointer reqFrags, uint16_t numReplyFrags, FarPointer replyFrags);

// ---------------------------------------------------------------------------
// Far-memory and byte-order helpers
// ---------------------------------------------------------------------------

void LSETMEM(FarPointer dest, uint16_t count, uint16_t fill);
// The source comes first here, the reverse of memcpy and of LSTRCPY below. Both arguments have the
// same type, so a swapped pair compiles and copies the wrong way.
void LMOVMEM(FarPointer src, FarPointer dest, uint16_t count);
// The destination comes first, and no size is passed: dest needs room for the string and its
// terminating zero.
void LSTRCPY(FarPointer dest, FarPointer src);
// dest must already hold a terminated string and have room for both texts plus one zero byte.
void LSTRCAT(FarPointer dest, FarPointer src);
uint16_t LSTRLEN(FarPointer str);
int16_t LMEMCMP(FarPointer buf1, FarPointer buf2, uint16_t count);
// Exchanges the two bytes, 0x0500 to 0x0005. The older job list uses it to turn a count sent high
// byte first into a number.
uint16_t NWWORDSWAP(uint16_t value);
// Reverses all four bytes, 0x00100000 to 0x00001000. The file size call applies it to the size
// from the wire.
uint32_t NWLONGSWAP(uint32_t value);

// ---------------------------------------------------------------------------
// Bindery
// ---------------------------------------------------------------------------

// Object types are passed with their two bytes exchanged and never swapped.
inline constexpr uint16_t OBJ_TYPE_USER = 0x0100;
// Type 3 with its bytes exchanged. In memory 0x0300 lies as 00 03, already high byte first, so it
// can be copied into a request unchanged.
inline constexpr uint16_t OBJ_TYPE_PRINT_QUEUE = 0x0300;

uint16_t NWGETOBJECTID(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                       FarPointer objectID);
// Takes two name and type pairs, the object owning the set and then the member; both types use the
// exchanged byte form.
uint16_t NWADDOBJECTTOSET(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                          FarPointer propertyName, FarPointer memberName, uint16_t memberType);
// Keeps the argument order of NWADDOBJECTTOSET, so one set of arguments serves to add a member and
// to remove it again.
uint16_t NWDELETEOBJECTFROMSET(uint16_t connHandle, FarPointer objectName, uint16_t objectType,
                               FarPointer propertyName, FarPointer memberName, uint16_t memberType);

// ---------------------------------------------------------------------------
// Server and connection information
// ---------------------------------------------------------------------------

struct __attribute__((packed)) ServerVersionInfo {
    uint8_t serverName[48];
    // Major and minor together decide the request format: 3 and 11 make 3 x 1000 + 11 x 10 = 3110,
    // the first version that uses the newer one.
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint16_t maxConnections;
    uint16_t connectionsInUse;
    uint16_t maxVolumes;
    uint8_t revision;
    uint8_t sftLevel;
    uint8_t ttsLevel;
    // Lies at the odd offset 59 after three single bytes. Without packing, the compiler would
    // insert a byte before it and shift the rest.
    uint16_t peakConnections;
    // Fills the record up to 128 bytes: 61 + 67.
    uint8_t otherInfo[67];
};
static_assert(sizeof(ServerVersionInfo) == 128);
static_assert(offsetof(ServerVersionInfo, serverName) == 0);
static_assert(offsetof(ServerVersionInfo, majorVersion) == 48);
static_assert(offsetof(ServerVersionInfo, minorVersion) == 49);
static_assert(offsetof(ServerVersionInfo, maxConnections) == 50);
static_assert(offsetof(ServerVersionInfo, connectionsInUse) == 52);
static_assert(offsetof(ServerVersionInfo, maxVolumes) == 54);
static_assert(offsetof(ServerVersionInfo, revision) == 56);
static_assert(offsetof(ServerVersionInfo, sftLevel) == 57);
static_assert(offsetof(ServerVersionInfo, ttsLevel) == 58);
static_assert(offsetof(ServerVersionInfo, peakConnections) == 59);
static_assert(offsetof(ServerVersionInfo, otherInfo) == 61);

inline constexpr uint16_t CONN_INFO_VERSION = 8;
inline constexpr uint16_t CONN_INFO_CONN_NUMBER = 13;

uint16_t NWGETFILESERVERVERSIONINFO(uint16_t connHandle, FarPointer versionInfo);
// Ten result addresses of one type follow the handle, so the compiler cannot catch a swapped pair.
// Their order is not that of ServerVersionInfo: revision and peakConnections come earlier here.
uint16_t NWGETFILESERVERINFORMATION(uint16_t connHandle, FarPointer serverName,
                                    FarPointer majorVersion, FarPointer minorVersion,
                                    FarPointer revision, FarPointer maxConnections,
                                    FarPointer peakConnections, FarPointer connectionsInUse,
                                    FarPointer maxVolumes, FarPointer sftLevel,
                                    FarPointer ttsLevel);
// Yields one 16-bit number, major x 1000 + minor x 10. The queue calls choose their request format
// by it: 2150 means the older, 3110 the newer.
uint16_t NWGETFILESERVERVERSION(uint16_t connHandle, FarPointer serverVersion);
uint16_t NWGETCONNECTIONNUMBER(uint16_t connHandle, FarPointer connNumber);
// infoOut comes without a length, so the caller must supply an object of the size that the chosen
// infoType yields.
uint16_t NWGETCONNINFO(uint16_t connHandle, uint16_t infoType, FarPointer infoOut);
uint16_t NWGETCONNECTIONINFORMATION(uint16_t connHandle, uint16_t connNumber, FarPointer objectName,
                                    FarPointer objectType, FarPointer objectID,
                                    FarPointer loginTime);

// ---------------------------------------------------------------------------
// Queue job records
// ---------------------------------------------------------------------------

struct __attribute__((packed)) NWQueueJobStruct {
    // Newer replies are stored straight into this record, so its widths and order are also the
    // wire's. The older entry has a single byte for this field.
    uint32_t clientStation;
    uint32_t clientTask;
    uint32_t clientID;
    uint32_t targetServerID;
    uint8_t targetExecutionTime[6];
    uint8_t jobEntryTime[6];
    // NWSERVICEQUEUEJOB2 reads this back after the server's reply to learn which job it was given,
    // then uses it for the file size and entry requests.
    uint32_t jobNumber;
    uint16_t jobType;
    uint16_t jobPosition;
    uint16_t jobControlFlags;
    uint8_t jobFileName[14];
    // NWSERVICEQUEUEJOB2 passes the address of these four bytes to NWCONVERTHANDLE, and to
    // NWCLOSEFILE if that fails. They must stay intact until then; the final entry read overwrites
    // the record.
    uint32_t jobFileHandle;
    uint32_t servicingServerStation;
    uint32_t servicingServerTask;
    uint32_t servicingServerID;
    // The service reply ends just before this field, and its length is computed from this offset,
    // 68. A field added above would change what the service call asks for.
    uint8_t jobDescription[50];
    uint8_t clientRecordArea[152];
};
static_assert(sizeof(NWQueueJobStruct) == 270);
static_assert(offsetof(NWQueueJobStruct, clientStation) == 0);
static_assert(offsetof(NWQueueJobStruct, clientTask) == 4);
static_assert(offsetof(NWQueueJobStruct, clientID) == 8);
static_assert(offsetof(NWQueueJobStruct, targetServerID) == 12);
static_assert(offsetof(NWQueueJobStruct, targetExecutionTime) == 16);
static_assert(offsetof(NWQueueJobStruct, jobEntryTime) == 22);
static_assert(offsetof(NWQueueJobStruct, jobNumber) == 28);
static_assert(offsetof(NWQueueJobStruct, jobType) == 32);
static_assert(offsetof(NWQueueJobStruct, jobPosition) == 34);
static_assert(offsetof(NWQueueJobStruct, jobControlFlags) == 36);
static_assert(offsetof(NWQueueJobStruct, jobFileName) == 38);
static_assert(offsetof(NWQueueJobStruct, jobFileHandle) == 52);
static_assert(offsetof(NWQueueJobStruct, servicingServerStation) == 56);
static_assert(offsetof(NWQueueJobStruct, servicingServerTask) == 60);
static_assert(offsetof(NWQueueJobStruct, servicingServerID) == 64);
static_assert(offsetof(NWQueueJobStruct, jobDescription) == 68);
static_assert(offsetof(NWQueueJobStruct, clientRecordArea) == 118);

struct __attribute__((packed)) QueueJobListReply {
    // May exceed the number of entries returned: an older server that counts 300 jobs gives 300
    // here and 250 in the next field.
    uint32_t totalQueueJobs;
    // The bound for walking jobNumberList; entries beyond it are not part of the answer.
    uint32_t replyQueueJobNumbers;
    // Room for the older reply's 250 numbers, each widened from two bytes to four. A newer reply
    // brings at most 125 at a time.
    uint32_t jobNumberList[250];
};
static_assert(sizeof(QueueJobListReply) == 1008);
static_assert(offsetof(QueueJobListReply, totalQueueJobs) == 0);
static_assert(offsetof(QueueJobListReply, replyQueueJobNumbers) == 4);
static_assert(offsetof(QueueJobListReply, jobNumberList) == 8);

// The older wire image of a job entry; multi-byte fields in wire order.
struct __attribute__((packed)) OldQueueJobEntry {
    uint8_t clientStation;
    uint8_t clientTask;
    // Byte arrays instead of integers: the bytes are in wire order and must not be read as host
    // numbers without conversion.
    uint8_t clientID[4];
    uint8_t targetServerID[4];
    uint8_t targetExecutionTime[6];
    uint8_t jobEntryTime[6];
    // Two bytes where NWQueueJobStruct has four, which is why older requests send just the first
    // two bytes of a job number.
    uint8_t jobNumber[2];
    uint8_t jobType[2];
    uint8_t jobPosition;
    uint8_t jobControlFlags;
    uint8_t jobFileName[14];
    // Six bytes here against four in NWQueueJobStruct, the one field that is wider in the older
    // entry.
    uint8_t jobFileHandle[6];
    uint8_t servicingServerStation;
    uint8_t servicingServerTask;
    uint8_t servicingServerID[4];
    uint8_t jobDescription[50];
    uint8_t clientRecordArea[152];
};
// 14 bytes less than NWQueueJobStruct: the four station and task fields save 12, the job number 2,
// position and control flags 2, while the file handle takes 2 more.
static_assert(sizeof(OldQueueJobEntry) == 256);
static_assert(offsetof(OldQueueJobEntry, clientStation) == 0);
static_assert(offsetof(OldQueueJobEntry, clientTask) == 1);
static_assert(offsetof(OldQueueJobEntry, clientID) == 2);
static_assert(offsetof(OldQueueJobEntry, targetServerID) == 6);
static_assert(offsetof(OldQueueJobEntry, targetExecutionTime) == 10);
static_assert(offsetof(OldQueueJobEntry, jobEntryTime) == 16);
static_assert(offsetof(OldQueueJobEntry, jobNumber) == 22);
static_assert(offsetof(OldQueueJobEntry, jobType) == 24);
static_assert(offsetof(OldQueueJobEntry, jobPosition) == 26);
static_assert(offsetof(OldQueueJobEntry, jobControlFlags) == 27);
static_assert(offsetof(OldQueueJobEntry, jobFileName) == 28);
static_assert(offsetof(OldQueueJobEntry, jobFileHandle) == 42);
static_assert(offsetof(OldQueueJobEntry, servicingServerStation) == 48);
static_assert(offsetof(OldQueueJobEntry, servicingServerTask) == 49);
static_assert(offsetof(OldQueueJobEntry, servicingServerID) == 50);
static_assert(offsetof(OldQueueJobEntry, jobDescription) == 54);
static_assert(offsetof(OldQueueJobEntry, clientRecordArea) == 104);

// The destination comes first in both conversions, unlike LMOVMEM: this one fills the caller's
// record from an older entry.
void CONVERTQUEUETONWQUEUE(FarPointer queueJob, FarPointer entry);
// Fills an older entry from the caller's record. The service call runs it before its request, so
// that fields the reply does not cover keep the caller's values.
void CONVERTNWQUEUETOQUEUE(FarPointer entry, FarPointer queueJob);

// ---------------------------------------------------------------------------
// Queue server operations
// ---------------------------------------------------------------------------

uint16_t NWATTACHQUEUESERVERTOQUEUE(uint16_t connHandle, uint32_t queueID);
uint16_t NWDETACHQUEUESERVERFROMQUEUE(uint16_t connHandle, uint32_t queueID);
// jobList must address a whole QueueJobListReply of 1008 bytes. startPosition reaches newer
// servers only; the older request has no place for it.
uint16_t NWGETQUEUEJOBLIST2(uint16_t connHandle, uint32_t queueID, uint32_t startPosition,
                            FarPointer jobList);
uint16_t NWFETCHQUEUEJOBENTRY2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                               FarPointer queueJob);
// targetJobType goes out as its two bytes lie in memory, without a swap. On success queueJob holds
// the complete entry and fileHandle the DOS handle to give to the finish or abort call.
uint16_t NWSERVICEQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint16_t targetJobType,
                            FarPointer queueJob, FarPointer fileHandle);
// Writes four bytes in host order, and leaves fileSize untouched when a step fails.
uint16_t NWGETQUEUEJOBFILESIZE2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                FarPointer fileSize);
// Takes the DOS handle by value and closes it before contacting the server, so the handle must not
// be used afterwards, even if this call returns an error.
uint16_t NWFINISHSERVICINGQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                    uint16_t fileHandle);
uint16_t NWABORTSERVICINGQUEUEJOB2(uint16_t connHandle, uint32_t queueID, uint32_t jobNumber,
                                   uint16_t fileHandle);

// ---------------------------------------------------------------------------
// Job file handles
// ---------------------------------------------------------------------------

struct __attribute__((packed)) ShellHandleRecord {
    uint8_t connectionNumber;
    uint8_t accessMode;
    uint8_t serverHandle[6];
    uint8_t fileSize[4];
};
static_assert(sizeof(ShellHandleRecord) == 12);
static_assert(offsetof(ShellHandleRecord, connectionNumber) == 0);
static_assert(offsetof(ShellHandleRecord, accessMode) == 1);
static_assert(offsetof(ShellHandleRecord, serverHandle) == 2);
static_assert(offsetof(ShellHandleRecord, fileSize) == 8);

// Carries the server handle, access mode and file size as ShellHandleRecord does, but at other
// offsets and without a connection number, so the two cannot be exchanged.
struct __attribute__((packed)) VlmHandleRecord {
    uint8_t serverHandle[6];
    // The zero fields hold places: 6 + 2 + 14 puts accessMode at 22, and one more byte puts
    // fileSize at 24.
    uint8_t zero6[2];
    uint8_t zero8[14];
    uint8_t accessMode;
    uint8_t zero23;
    uint8_t fileSize[4];
    uint8_t zero28[8];
};
static_assert(sizeof(VlmHandleRecord) == 36);
static_assert(offsetof(VlmHandleRecord, serverHandle) == 0);
static_assert(offsetof(VlmHandleRecord, zero6) == 6);
static_assert(offsetof(VlmHandleRecord, zero8) == 8);
static_assert(offsetof(VlmHandleRecord, accessMode) == 22);
static_assert(offsetof(VlmHandleRecord, zero23) == 23);
static_assert(offsetof(VlmHandleRecord, fileSize) == 24);
static_assert(offsetof(VlmHandleRecord, zero28) == 28);

// handleSize tells how many bytes lie at NWHandle; the service call passes 4. fileHandle receives
// the DOS handle.
uint16_t NWCONVERTHANDLE(uint16_t connHandle, uint8_t accessMode, FarPointer NWHandle,
                         uint16_t handleSize, uint32_t fileSize, FarPointer fileHandle);
// Closes by the server's own handle, for a file that has no DOS handle, as when NWCONVERTHANDLE
// fails during service.
uint16_t NWCLOSEFILE(uint16_t connHandle, FarPointer NWHandle, uint16_t handleSize);
// Closes by DOS handle, the form in which the finish and abort calls receive the job file.
uint16_t NWDOSCLOSE(uint16_t fileHandle);

#endif
