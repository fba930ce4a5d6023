@ECHO OFF
REM SERVE server queue [device or folder]
REM Serves the print queue with KESTOR until it is empty, each job to the
REM device (PRN unless another is named) or into the folder, there as
REM PRINTQ.001, PRINTQ.002, ... (a name in use is skipped). ERRORLEVEL 0
REM when the queue is empty; 1 on any other failure, where it stops.
REM KESTOR's output of its last run is kept in SERVE.LOG.
REM Needs FIND that sets ERRORLEVEL: 0 when the text is found, 1 when not.
IF "%2"=="" GOTO USAGE
IF NOT "%4"=="" GOTO USAGE
SET SRV_TO=%3
IF "%3"=="" SET SRV_TO=PRN
IF "%SRV_TO%"=="" GOTO NOSPACE
SET SRV_DIR=
IF EXIST %SRV_TO%\NUL SET SRV_DIR=Y
IF "%SRV_DIR%"=="Y" GOTO START
IF "%SRV_TO%"=="PRN" GOTO START
IF "%SRV_TO%"=="prn" GOTO START
IF "%SRV_TO%"=="LPT1" GOTO START
IF "%SRV_TO%"=="lpt1" GOTO START
IF "%SRV_TO%"=="LPT2" GOTO START
IF "%SRV_TO%"=="lpt2" GOTO START
IF "%SRV_TO%"=="LPT3" GOTO START
IF "%SRV_TO%"=="lpt3" GOTO START
IF "%SRV_TO%"=="COM1" GOTO START
IF "%SRV_TO%"=="com1" GOTO START
IF "%SRV_TO%"=="COM2" GOTO START
IF "%SRV_TO%"=="com2" GOTO START
IF "%SRV_TO%"=="COM3" GOTO START
IF "%SRV_TO%"=="com3" GOTO START
IF "%SRV_TO%"=="COM4" GOTO START
IF "%SRV_TO%"=="com4" GOTO START
IF "%SRV_TO%"=="AUX" GOTO START
IF "%SRV_TO%"=="aux" GOTO START
IF "%SRV_TO%"=="NUL" GOTO START
IF "%SRV_TO%"=="nul" GOTO START
ECHO SERVE: %SRV_TO% is neither a printer device nor a folder.
GOTO FAIL

:START
SET SRV_A=0
SET SRV_B=0
SET SRV_C=0
IF "%SRV_C%"=="" GOTO NOSPACE
:NEXT
IF "%SRV_DIR%"=="Y" GOTO NEWNAME
:SERVE
IF EXIST SERVE.LOG DEL SERVE.LOG
KESTOR %1 %2 > SERVE.LOG
IF NOT EXIST SERVE.LOG GOTO NOLOG
IF ERRORLEVEL 1 GOTO STOPPED
TYPE SERVE.LOG
IF "%SRV_DIR%"=="Y" GOTO TOFOLDER
COPY /B PRINTQ.OUT %SRV_TO% > NUL
GOTO NEXT
:TOFOLDER
COPY /B PRINTQ.OUT %SRV_TO%\PRINTQ.%SRV_A%%SRV_B%%SRV_C% > NUL
IF NOT EXIST %SRV_TO%\PRINTQ.%SRV_A%%SRV_B%%SRV_C% GOTO NOTCOPIED
ECHO SERVE: the job is in %SRV_TO%\PRINTQ.%SRV_A%%SRV_B%%SRV_C%
GOTO NEXT

REM The next name in the folder: the three digits counted up, past any
REM name in use, before KESTOR takes a job.
:NEWNAME
IF "%SRV_C%"=="9" GOTO CARRYC
IF "%SRV_C%"=="8" SET SRV_C=9
IF "%SRV_C%"=="7" SET SRV_C=8
IF "%SRV_C%"=="6" SET SRV_C=7
IF "%SRV_C%"=="5" SET SRV_C=6
IF "%SRV_C%"=="4" SET SRV_C=5
IF "%SRV_C%"=="3" SET SRV_C=4
IF "%SRV_C%"=="2" SET SRV_C=3
IF "%SRV_C%"=="1" SET SRV_C=2
IF "%SRV_C%"=="0" SET SRV_C=1
GOTO NAMED
:CARRYC
SET SRV_C=0
IF "%SRV_B%"=="9" GOTO CARRYB
IF "%SRV_B%"=="8" SET SRV_B=9
IF "%SRV_B%"=="7" SET SRV_B=8
IF "%SRV_B%"=="6" SET SRV_B=7
IF "%SRV_B%"=="5" SET SRV_B=6
IF "%SRV_B%"=="4" SET SRV_B=5
IF "%SRV_B%"=="3" SET SRV_B=4
IF "%SRV_B%"=="2" SET SRV_B=3
IF "%SRV_B%"=="1" SET SRV_B=2
IF "%SRV_B%"=="0" SET SRV_B=1
GOTO NAMED
:CARRYB
SET SRV_B=0
IF "%SRV_A%"=="9" GOTO FULL
IF "%SRV_A%"=="8" SET SRV_A=9
IF "%SRV_A%"=="7" SET SRV_A=8
IF "%SRV_A%"=="6" SET SRV_A=7
IF "%SRV_A%"=="5" SET SRV_A=6
IF "%SRV_A%"=="4" SET SRV_A=5
IF "%SRV_A%"=="3" SET SRV_A=4
IF "%SRV_A%"=="2" SET SRV_A=3
IF "%SRV_A%"=="1" SET SRV_A=2
IF "%SRV_A%"=="0" SET SRV_A=1
:NAMED
IF EXIST %SRV_TO%\PRINTQ.%SRV_A%%SRV_B%%SRV_C% GOTO NEWNAME
GOTO SERVE

REM KESTOR ends with status 1 for an empty queue and for every failure:
REM only for an empty queue does it print this text.
:STOPPED
FIND "there are no jobs in the print queue" SERVE.LOG > NUL
IF ERRORLEVEL 1 GOTO FAILED
TYPE SERVE.LOG
ECHO.
DEL SERVE.LOG
GOTO END
:FAILED
TYPE SERVE.LOG
ECHO.
ECHO SERVE: KESTOR failed (its output is in SERVE.LOG); serving stops.
GOTO FAIL
:NOTCOPIED
ECHO SERVE: PRINTQ.OUT holds the job; it could not be copied into %SRV_TO%.
GOTO FAIL
:FULL
ECHO SERVE: %SRV_TO% has every name from PRINTQ.001 to PRINTQ.999 in use.
GOTO FAIL
:NOLOG
ECHO SERVE: SERVE.LOG cannot be written in the current folder.
GOTO FAIL
:NOSPACE
ECHO SERVE: out of environment space.
GOTO FAIL
:USAGE
ECHO Usage: SERVE server queue [device or folder]
REM KESTOR without its arguments ends with status 1: ERRORLEVEL 1.
:FAIL
KESTOR > NUL
:END
SET SRV_TO=
SET SRV_DIR=
SET SRV_A=
SET SRV_B=
SET SRV_C=
