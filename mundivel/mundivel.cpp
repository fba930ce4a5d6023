// MUNDIVEL: adds a bindery user to the Q_SERVERS set of a print queue, or
// deletes the user from it, after asking which with one key.
//
//   MUNDIVEL <username> <servername> <queueName>
#include <stddef.h>
#include <stdint.h>

#include "client/nwclient.h"
#include "crt/console.h"
#include "crt/format_output.h"
#include "crt/process_exit.h"
#include "crt/text.h"

namespace {

// A failed call ends the program with its code as the status, of which DOS
// keeps the low 8 bits; a code whose low 8 bits are 0 would read as success.
[[noreturn]] void fail_with(const char* message, uint16_t ccode) {
    crt::print(message, ccode);
    crt::dos_exit(lowByte(ccode) != 0 ? ccode : 1);
}

}  // namespace

int main(int argc, char** argv) {
    char userName[255];
    char serverName[255];
    char queueName[48];
    char input;
    int16_t addflag;
    uint16_t connID;
    uint16_t ccode;

    if (argc != 4 || !crt::copy_text(userName, sizeof userName, argv[1]) ||
        !crt::copy_text(serverName, sizeof serverName, argv[2]) ||
        !crt::copy_text(queueName, sizeof queueName, argv[3])) {
        crt::print("Usage: MUNDIVEL <username> <servername> <queueName>\n");
        crt::dos_exit(1);
    }
    crt::upper_case_ascii(userName);
    crt::upper_case_ascii(serverName);
    crt::upper_case_ascii(queueName);

    crt::clear_screen();
    crt::print("(A)dd user to the Q_SERVERS property in the bindery.\n\n");
    crt::print("(D)elete user from the Q_SERVERS property in the bindery.\n");

    const int16_t key = crt::read_key();
    if (key < 0) crt::dos_exit(1);  // no key came: change nothing
    input = static_cast<char>(key);
    if (input >= 'a' && input <= 'z') input = static_cast<char>(input - ('a' - 'A'));
    addflag = input == 'A' ? 1 : 0;

    if (NWCALLSINIT(FAR_NULL, FAR_NULL) != 0) crt::dos_exit(1);

    ccode = NWGETCONNECTIONHANDLE(toFarPointer(serverName), 0, toFarPointer(&connID), FAR_NULL);
    if (ccode != 0) fail_with("NWGetConnectionHandle failed with error code %x\n", ccode);

    if (addflag == 1) {
        ccode = NWADDOBJECTTOSET(connID, toFarPointer(queueName), OBJ_TYPE_PRINT_QUEUE,
                                 toFarPointer("Q_SERVERS"), toFarPointer(userName), OBJ_TYPE_USER);
        if (ccode != 0) fail_with("NWAddObjectToSet failed with error code %x\n", ccode);
    } else {
        ccode =
            NWDELETEOBJECTFROMSET(connID, toFarPointer(queueName), OBJ_TYPE_PRINT_QUEUE,
                                  toFarPointer("Q_SERVERS"), toFarPointer(userName), OBJ_TYPE_USER);
        if (ccode != 0) fail_with("NWDeleteAddObjectFromSet failed with error code %x\n", ccode);
    }
    crt::dos_exit(0);
}
