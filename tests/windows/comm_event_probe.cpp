// How a serial port behaves under the calls QSerialPort makes on Windows: opened overlapped,
// SetCommMask(EV_RXCHAR) and WaitCommEvent, then ReadFileEx and WriteFileEx whose completion
// routines run in an alertable wait; beside them a plain overlapped ReadFile. Built with the
// Windows tests; run under Wine with a Linux pseudo-terminal as the port and a peer writing
// to its other end, e.g.
//   socat -d -d pty,raw,echo=0 pty,raw,echo=0    (prints the two terminals A and B)
//   ln -sfn A "$WINEPREFIX/dosdevices/com5"; (peer writing to B); wine64 comm_event_probe COM5
// Prints what each way saw; exit 0 when every way worked, 2 or 3 when the event did not come,
// 4 when a read or write with a completion routine never completed.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string name = std::string("\\\\.\\") + (argc > 1 ? argv[1] : "COM5");
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("open %s: error %lu\n", name.c_str(), GetLastError());
        return 1;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    SetCommState(port, &dcb);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD; // a read returns what is there at once
    SetCommTimeouts(port, &timeouts);

    // As QSerialPort does: wait for EV_RXCHAR.
    SetCommMask(port, EV_RXCHAR);
    OVERLAPPED wait{};
    wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0;
    bool signalled = false;
    if (WaitCommEvent(port, &mask, &wait)) {
        signalled = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        signalled = WaitForSingleObject(wait.hEvent, 3000) == WAIT_OBJECT_0;
        if (!signalled)
            CancelIo(port);
    } else {
        std::printf("WaitCommEvent: error %lu\n", GetLastError());
    }
    std::printf("WaitCommEvent(EV_RXCHAR) within 3 s: %s (mask %lu)\n",
                signalled ? "signalled" : "never", mask);

    // The plain way: read what arrived, polling.
    char bytes[256];
    DWORD total = 0;
    for (int i = 0; i < 30 && total == 0; ++i) {
        OVERLAPPED read{};
        read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        if (ReadFile(port, bytes, sizeof bytes, &got, &read) ||
            (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &read, &got, TRUE)))
            total += got;
        CloseHandle(read.hEvent);
        if (total == 0)
            Sleep(100);
    }
    std::printf("ReadFile: %lu bytes\n", total);

    // As QSerialPort reads and writes on Windows: ReadFileEx and WriteFileEx, whose
    // completion routines run in an alertable wait.
    static DWORD completedRead = 0;
    static DWORD completedWrite = 0;
    static bool readDone = false;
    static bool writeDone = false;
    OVERLAPPED asyncRead{};
    const bool readStarted =
        ReadFileEx(port, bytes, sizeof bytes, &asyncRead, [](DWORD, DWORD count, LPOVERLAPPED) {
            completedRead = count;
            readDone = true;
        });
    OVERLAPPED asyncWrite{};
    static const char probe[] = "V";
    const bool writeStarted =
        WriteFileEx(port, probe, 1, &asyncWrite, [](DWORD, DWORD count, LPOVERLAPPED) {
            completedWrite = count;
            writeDone = true;
        });
    for (int i = 0; i < 30 && !(readDone && writeDone); ++i)
        SleepEx(100, TRUE);
    std::printf("ReadFileEx: %s, %s, %lu bytes\n", readStarted ? "started" : "refused",
                readDone ? "completed" : "never completed", completedRead);
    std::printf("WriteFileEx: %s, %s, %lu bytes\n", writeStarted ? "started" : "refused",
                writeDone ? "completed" : "never completed", completedWrite);
    CancelIo(port);
    CloseHandle(port);
    if (!readDone || !writeDone)
        return 4;
    return signalled ? 0 : total > 0 ? 3 : 2;
}
