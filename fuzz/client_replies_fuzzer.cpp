// Every client entry point against a requester whose answers the fuzzer
// chooses. Checked on each call: nothing written outside the caller's
// records, inputs never written, and on failure the outputs as the entry point
// leaves them (untouched, or zero where it clears them).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/nwclient.h"
#include "fuzz/fuzzed_requester.h"
#include "fuzz/guarded_records.h"
#include "tests/support/reset_library.h"

namespace {

using nwfuzz::GuardedRecords;

// What an entry point leaves in its outputs when it fails.
enum class OnFailure {
    Untouched,  // as the caller left them
    Zeroed,     // all zero
    Unchecked,  // the reply is spread over them whatever the code
};

// A record handed to the library, with a copy of its bytes from before the call. Inputs use the
// same type, their copy being what must still be there afterwards.
struct Output {
    uint8_t* at;
    std::size_t size;
    std::vector<uint8_t> before;
};

// Gathers the records of one library call and judges them afterwards. The builders place each
// record in the guarded area, remember it by role and return its far pointer; check() then
// compares memory with the copies. The addresses kept here point into that area, so it must not be
// reset between building the arguments and check().
class Call {
public:
    Call(FuzzedDataProvider& in, GuardedRecords& records) : in_(in), records_(records) {}

    // An output record of `size` bytes with fuzzer-chosen contents; with
    // `optional`, sometimes null.
    FarPointer output(std::size_t size, bool optional = false) {
        // One value in four gives null. Nothing is remembered for it, so check() has no output to
        // compare.
        if (optional && in_.ConsumeIntegralInRange<uint8_t>(0, 3) == 0) return FAR_NULL;
        uint8_t* at = records_.add(size, in_.ConsumeBytes<uint8_t>(size));
        // The copy is taken from the record itself, because ConsumeBytes returns fewer than `size`
        // bytes when the input runs short.
        outputs_.push_back(Output{at, size, std::vector<uint8_t>(at, at + size)});
        return records_.far(at);
    }
    // An input record the library must only read.
    FarPointer input(const std::vector<uint8_t>& bytes) {
        uint8_t* at = records_.add(bytes.size(), bytes);
        inputs_.push_back(Output{at, bytes.size(), bytes});
        return records_.far(at);
    }
    // An input record of exactly `size` bytes, padded with zeros.
    FarPointer input(std::size_t size) {
        std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(size);
        bytes.resize(size);
        return input(bytes);
    }
    // A NUL-terminated name of up to `longest` bytes.
    FarPointer name(std::size_t longest) {
        // `longest` leaves out the NUL, so name(60) can make a record of 61 bytes.
        std::vector<uint8_t> text =
            in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, longest));
        // With inner zeros replaced, the NUL is the record's last byte, and a library that reads
        // on past the end of the string leaves the record.
        for (auto& c : text)
            if (c == 0) c = 'A';
        text.push_back(0);
        return input(text);
    }

    // Guards and inputs are checked whatever the code, as a successful call may not break them
    // either. Outputs are judged after a failure, and then by `rule`.
    void check(uint16_t code, OnFailure rule) const {
        records_.check_guards();
        // Empty records are skipped because data() of an empty vector may be null, which memcmp
        // does not allow even for zero bytes.
        for (const Output& o : inputs_)
            if (o.size != 0 && std::memcmp(o.at, o.before.data(), o.size) != 0)
                nwfuzz::fail("an input was written");
        if (code == CC_SUCCESS || rule == OnFailure::Unchecked) return;
        for (const Output& o : outputs_) {
            if (rule == OnFailure::Untouched && o.size != 0 &&
                std::memcmp(o.at, o.before.data(), o.size) != 0)
                nwfuzz::fail("a failed call changed an output");
            // The earlier contents do not matter here: an output filled with 5A must have been
            // cleared across its full size, not just in the fields a reply would set.
            if (rule == OnFailure::Zeroed)
                for (std::size_t i = 0; i < o.size; ++i)
                    if (o.at[i] != 0) nwfuzz::fail("a failed call left an output not cleared");
        }
    }

private:
    FuzzedDataProvider& in_;
    GuardedRecords& records_;
    std::vector<Output> outputs_;
    std::vector<Output> inputs_;
};

// Favours small handles: a plain 16-bit draw would give a value from 1 to 12 about once in 5,000
// tries, while here half the choices do. Zero has a choice of its own, and the last choice covers
// the whole range.
uint16_t connection_handle(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 3)) {
        case 0: return in.ConsumeIntegralInRange<uint16_t>(1, 8);
        case 1: return in.ConsumeIntegralInRange<uint16_t>(9, 12);
        case 2: return 0;
        default: return in.ConsumeIntegral<uint16_t>();
    }
}

void one_call(FuzzedDataProvider& in, GuardedRecords& records) {
    // Has to come before the first record of this call is built; the records of the previous call
    // are finished with by now.
    records.reset();
    Call call(in, records);
    const uint16_t h = connection_handle(in);
    const uint32_t queue = in.ConsumeIntegral<uint32_t>();
    const uint32_t job = in.ConsumeIntegral<uint32_t>();
    uint16_t code = 0;
    // The strictest rule is the default, so a case that sets none demands that a failed call leave
    // its outputs as they were.
    OnFailure rule = OnFailure::Untouched;
    // The upper bound belongs to the switch: 23 has no case of its own and takes the default
    // branch. A new case needs a higher bound to be reached.
    const uint8_t entry = in.ConsumeIntegralInRange<uint8_t>(0, 23);
    switch (entry) {
        case 0: {
            const FarPointer name = call.name(60);
            code = NWGETCONNECTIONHANDLE(name, 0, call.output(2, true), call.output(2, true));
            rule = OnFailure::Unchecked;  // the handle is cleared first
            break;
        }
        // The result is dropped and `code` stays 0. No records are built, which leaves the guards
        // as the one thing to check.
        case 1: NWISIDINUSE(h); break;
        case 2: {
            const FarPointer name = call.name(60);
            code = NWGETOBJECTID(h, name, in.ConsumeIntegral<uint16_t>(), call.output(4));
            rule = OnFailure::Unchecked;
            break;
        }
        case 3:
        case 4: {
            // This flag, not the entry number, picks adding or deleting, so 3 and 4 both reach
            // either call and the pair keeps the weight of two entries.
            const bool add = in.ConsumeBool();
            const FarPointer object = call.name(60), property = call.name(20),
                             member = call.name(60);
            const uint16_t type = in.ConsumeIntegral<uint16_t>(),
                           member_type = in.ConsumeIntegral<uint16_t>();
            code = add ? NWADDOBJECTTOSET(h, object, type, property, member, member_type)
                       : NWDELETEOBJECTFROMSET(h, object, type, property, member, member_type);
            break;
        }
        case 5:
            code = NWGETFILESERVERVERSIONINFO(h, call.output(sizeof(ServerVersionInfo)));
            rule = OnFailure::Zeroed;
            break;
        case 6: {
            // Each pointer is null or not independently of the others, so the call meets mixed
            // sets of wanted fields. The default rule applies to those given: a failure may not
            // leave some of them filled in.
            const FarPointer name = call.output(48, true), major = call.output(1, true),
                             minor = call.output(1, true), revision = call.output(1, true),
                             max_connections = call.output(2, true), peak = call.output(2, true),
                             in_use = call.output(2, true), volumes = call.output(2, true),
                             sft = call.output(1, true), tts = call.output(1, true);
            code = NWGETFILESERVERINFORMATION(h, name, major, minor, revision, max_connections,
                                              peak, in_use, volumes, sft, tts);
            break;
        }
        case 7: code = NWGETFILESERVERVERSION(h, call.output(2)); break;
        case 8: code = NWGETCONNECTIONNUMBER(h, call.output(2)); break;
        case 9: {
            static constexpr uint16_t kTypes[] = {1, 3, 4, 8, 9, 13, 15, 0x8000, 0x8001, 0x8002, 2};
            // Half the draws come from the list, since a random 16-bit type would seldom hit one
            // of its values.
            const uint16_t type =
                in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<uint16_t>();
            // The record is 64 bytes for whichever type was drawn, so an answer longer than that
            // would run into the guards.
            code = NWGETCONNINFO(h, type, call.output(64));
            break;
        }
        case 10: {
            const uint16_t number = in.ConsumeIntegral<uint16_t>();
            const FarPointer name = call.output(48, true), type = call.output(2, true),
                             id = call.output(4, true), time = call.output(7, true);
            code = NWGETCONNECTIONINFORMATION(h, number, name, type, id, time);
            rule = OnFailure::Unchecked;
            break;
        }
        case 11: code = NWATTACHQUEUESERVERTOQUEUE(h, queue); break;
        case 12: code = NWDETACHQUEUESERVERFROMQUEUE(h, queue); break;
        case 13:
            code = NWGETQUEUEJOBLIST2(h, queue, in.ConsumeIntegral<uint32_t>(),
                                      call.output(sizeof(QueueJobListReply)));
            rule = OnFailure::Unchecked;
            break;
        case 14:
            code = NWFETCHQUEUEJOBENTRY2(h, queue, job, call.output(sizeof(NWQueueJobStruct)));
            rule = OnFailure::Unchecked;
            break;
        case 15: {
            // This `entry` hides the entry number inside these braces only; the trace below still
            // prints the number.
            const FarPointer entry = call.output(sizeof(NWQueueJobStruct)), handle = call.output(2);
            code = NWSERVICEQUEUEJOB2(h, queue, in.ConsumeIntegral<uint16_t>(), entry, handle);
            rule = OnFailure::Unchecked;
            break;
        }
        case 16: code = NWGETQUEUEJOBFILESIZE2(h, queue, job, call.output(4)); break;
        case 17:
            code = NWFINISHSERVICINGQUEUEJOB2(h, queue, job, in.ConsumeIntegral<uint16_t>());
            break;
        case 18:
            code = NWABORTSERVICINGQUEUEJOB2(h, queue, job, in.ConsumeIntegral<uint16_t>());
            break;
        case 19: {
            // A quarter of the draws give 4, a quarter 6, and the rest any 16-bit value. The
            // handle record has six bytes regardless, so the stated size can be far larger than
            // the memory behind it.
            const uint16_t size =
                in.ConsumeBool() ? (in.ConsumeBool() ? 4 : 6) : in.ConsumeIntegral<uint16_t>();
            const FarPointer handle = call.input(std::size_t{6});
            code = NWCONVERTHANDLE(h, in.ConsumeIntegral<uint8_t>(), handle, size,
                                   in.ConsumeIntegral<uint32_t>(), call.output(2));
            // A size it does not take is refused before anything is written; a
            // conversion that fails leaves 0.
            rule = code == CC_BAD_PARAMETER ? OnFailure::Untouched : OnFailure::Zeroed;
            break;
        }
        case 20: {
            // Three draws in four take a listed size; the fourth can be anything, again with a
            // six-byte record behind it.
            const uint16_t size = in.ConsumeIntegralInRange<uint8_t>(0, 3) != 0
                                      ? in.PickValueInArray<uint16_t>({2, 4, 6})
                                      : in.ConsumeIntegral<uint16_t>();
            code = NWCLOSEFILE(h, call.input(std::size_t{6}), size);
            break;
        }
        case 21: code = NWDOSCLOSE(in.ConsumeIntegral<uint16_t>()); break;
        case 22: code = NWLOCKCONNECTION(h); break;
        default: {
            // The generic request with the caller's own fragment lists.
            RequestFragment lists[2][4];
            uint16_t counts[2];
            for (int which = 0; which < 2; ++which) {
                counts[which] = in.ConsumeIntegralInRange<uint16_t>(0, 4);
                for (uint16_t i = 0; i < counts[which]; ++i) {
                    // Zero is allowed, so empty fragments and empty records occur here.
                    const uint16_t length = in.ConsumeIntegralInRange<uint16_t>(0, 600);
                    lists[which][i] = RequestFragment{which == 0 ? call.input(std::size_t{length})
                                                                 : call.output(length),
                                                      length};
                }
            }
            // The lists themselves are records the library only reads.
            const FarPointer requests = call.input(
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(lists[0]),
                                     reinterpret_cast<const uint8_t*>(lists[0] + counts[0])));
            // A copy of the first counts[1] entries goes into the guarded area, and the library
            // gets the copy. Being an input, it is reported if the call alters an address or
            // length in the list, while the reply buffers it points to may change.
            const FarPointer replies = call.input(
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(lists[1]),
                                     reinterpret_cast<const uint8_t*>(lists[1] + counts[1])));
            code = NWREQUEST(h, in.ConsumeIntegral<uint8_t>(), counts[0], requests, counts[1],
                             replies);
            rule = OnFailure::Unchecked;
            break;
        }
    }
    // NW_FUZZ_TRACE=1 shows each call when a finding is replayed.
    static const bool trace = std::getenv("NW_FUZZ_TRACE") != nullptr;
    // Printed before the check, so the call is already on the screen when check() reports it.
    if (trace) std::fprintf(stderr, "entry %u, handle %u: code %04X\n", entry, h, code);
    call.check(code, rule);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GuardedRecords records;
    FuzzedDataProvider in(data, size);
    // The bounds must follow the values of Route, because the cast itself accepts any number.
    const auto route = static_cast<nwfuzz::Route>(in.ConsumeIntegralInRange<uint8_t>(0, 2));
    // Done once per input, not per call: what one of the calls below leaves in the library is
    // still there for the next, but does not carry over to another input.
    nwtest::reset_library_state();
    {
        // The requester is set up before the library is initialized and lives until the block
        // ends, so it is there for all the calls. It is given the same provider as one_call, so
        // both work from one input.
        nwfuzz::FuzzedRequester requester(in, route);
        NWCALLSINIT(FAR_NULL, FAR_NULL);
        // At most four calls, fewer when the input is used up; an empty input makes none.
        for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) one_call(in, records);
    }
    // one_call clears the records before its own work, not after, so those of the last call are
    // cleared here.
    records.reset();
    return 0;
}
