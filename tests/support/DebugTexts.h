#pragma once

#include <QString>

// The fixed parts of the debug lines the tests assert, byte for byte. Room
// operators and their scripts read these lines, so a text must not drift
// when the code around it is renamed. This table is the tests' own
// statement of the texts: it does not read the server's literals, so a
// changed literal fails a test instead of passing along with it.
//
// A line is Prefix + one of the texts below + what varies; a few go out
// without the prefix (marked "no prefix").
namespace DebugText {

// Starts every line of the debug channel.
inline const QString Prefix = QStringLiteral("VarnokCdkey : ");

// --- common ---
// A handler caught an error; the error's message follows.
inline const QString Failure = QStringLiteral("ProcessExcept : ");
// A file's version could not be read: the file, then the system's error.
inline const QString VersionUnreadable = QStringLiteral("GetAppVersionStr : ");

// --- pool ---
// A key pair is asked for: the game; then the game and its pool's size; then the key handed out.
inline const QString KeyPairLease = QStringLiteral("Get_Cdkey, ");
// The key-pair lease's name alone, which starts both of its lines.
inline const QString KeyPairOperation = QStringLiteral("Get_Cdkey");
// A key-pair lease passed over an unreadable pool entry: game, entry, reason.
inline const QString KeyPairSkipped = QStringLiteral("Get_Cdkey : skipped, ");
// An account is asked for: the game and its pool's size.
inline const QString AccountLease = QStringLiteral("Get_AutoLoginId, ");
// An account lease passed over an unreadable pool entry: game, entry, reason.
inline const QString AccountSkipped = QStringLiteral("Get_AutoLoginId : skipped, ");
// The timeout sweep met a lease time it cannot read: the stamp in quotes, then the IP.
inline const QString LeaseTimeUnreadable = QStringLiteral("Timer_Check_TimeOutTimer : ");
// Follows the quoted stamp in the line above, before the IP.
inline const QString NotADateTime = QStringLiteral(" is not a valid date and time, ");
// The list file's store recorded an account lease: ID, password (masked), unique number.
inline const QString AccountLeaseRecorded = QStringLiteral("ack_loginid: ");
// The operator's key list kept a line that is not a key: game, line, reason.
inline const QString KeyLineSkipped = QStringLiteral("Button_EditAndSaveClick : skipped, ");
// The console's account list passed over an unreadable entry: game, entry, reason.
inline const QString AccountListSkipped = QStringLiteral("Load_AutoLoginID : skipped, ");
// The shared pool's database answered for the first time: its settings without secrets, version, host.
inline const QString DatabaseConnected = QStringLiteral("pool : database connected, ");
// The shared pool's connection string in cdset.ini holds a password, which is left unused; the whole line.
inline const QString PasswordNotUsed = QStringLiteral(
    "pool : the connection string in cdset.ini holds a password; it is not used. "
    "Put the password in a pgpass file (~/.pgpass, or passfile=... in the string)");

// --- console ---
// The console loaded a game's key list: the game and its number of keys.
inline const QString KeyListLoaded = QStringLiteral("Load_CDKeyList, ");
// The console's key list passed over an unreadable entry: game, entry, reason.
inline const QString KeyListSkipped = QStringLiteral("Load_CDKeyList : skipped, ");
// The operator picked a game in the console: its section name.
inline const QString GameSelected = QStringLiteral("Process_GameType : ");
// The operator ticked or unticked a key: True/False, then the game.
inline const QString KeyChecked = QStringLiteral("EasyListviewItemCheckChange : ");

// --- settings ---
// A security setting was unreadable: entry, value, why, what is used instead.
inline const QString SecuritySetting = QStringLiteral("Get_Security : ");

// --- update ---
// No update site answered this run.
inline const QString ServerUnreachable = QStringLiteral("Check_ServerAlive : ");
// The game catalogue is fetched: its URL, then the file it goes to.
inline const QString CatalogueFetch = QStringLiteral("Check_GameList : ");
// The game catalogue left out a game: the name in quotes, then why.
inline const QString CatalogueLeftOut = QStringLiteral("Process_GameList : left out ");
// The version page named the game catalogue: its URL.
inline const QString CatalogueNamed = QStringLiteral("GameList : ");
// The version page's version text is unusable; the whole line.
inline const QString VersionUnusable = QStringLiteral("Check_Version : unusable version text, no update");
// An update timer fired while the download still ran; the whole line.
inline const QString UpdateStillRunning = QStringLiteral("Timer_UpdateTimer : update download still running");
// An update run ended without a page's answer; the whole line.
inline const QString UpdateRunUnanswered = QStringLiteral("Timer_UpdateTimer : run ended, no answer");
// The update's download line ends with where it came from: after ", googledrive : ", True or False.
inline const QString DownloadSource = QStringLiteral(", googledrive : ");
// The resource archive could not be unpacked: the reason.
inline const QString ResourceUnpack = QStringLiteral("Extract_Movie_File : ");
// The downloaded update archive was refused: the reason.
inline const QString UpdateArchiveRefused = QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : ");
// The drive's listing page failed (no prefix): the status line.
inline const QString DriveListingFailed = QStringLiteral("Get_GoogleDrive_JsonFile : ");
// A drive download starts: the tick count.
inline const QString DownloadStart = QStringLiteral("DownLoad Start : ");
// A drive download stops: the milliseconds it took.
inline const QString DownloadStop = QStringLiteral("DownLoad Stop : ");

// --- installer ---
// Starts every line of the update installer.
inline const QString Installer = QStringLiteral("cdup : ");
// The installer found no server to stop (no prefix of its own in its output).
inline const QString NoServerToStop = QStringLiteral("Stop_Server : no server running");

// --- service ---
// A message arrived on the broadcast port and is queued: the message follows.
inline const QString Broadcast = QStringLiteral("broadcast, ");
// A message arrived on the multicast group and is queued: the message follows.
inline const QString Multicast = QStringLiteral("multicast, ");
// A message arrived on a WebSocket connection and is queued: the message follows.
inline const QString WebSocketIntake = QStringLiteral("websocket, ");
// A request is served: the request as JSON.
inline const QString Request = QStringLiteral("Process_Cdkey : ");
// A request was refused by the room's security settings: command, IP, sender, setting.
inline const QString RequestRefused = QStringLiteral("Process_Cdkey : refused, ");
// A Diablo II request was answered none_cdkey: IP, pairs held, limit.
// A query named no ip and was not served: the path.
inline const QString QueryWithoutIp = QStringLiteral("Process_Cdkey : query without ip not served, ");
inline const QString PairLimitReached = QStringLiteral("Process_Cdkey : none_cdkey, ");
// A pool export was refused: the sender and the setting.
inline const QString ExportRefused = QStringLiteral("Process_Send_CdkeyList : refused, ");
// A reply went to the room (broadcast and multicast): the reply.
inline const QString Reply = QStringLiteral("Process_Ack_CdkeyInfo : ");
// A reply went to one address: "Process_Ack_CdkeyInfo to <ip> : <reply>".
inline const QString ReplyTo = QStringLiteral("Process_Ack_CdkeyInfo to ");
// A reply went to every WebSocket client: the reply.
inline const QString WebSocketReply = QStringLiteral("Process_Ack_CdkeyInfo Websocket: ");
// A reply went to one WebSocket client: "Process_Ack_CdkeyInfo Websocket to <ip>: <reply>".
inline const QString WebSocketReplyTo = QStringLiteral("Process_Ack_CdkeyInfo Websocket to ");
// A reply had no address to go to and was not sent: the reply.
inline const QString ReplyUnaddressed = QStringLiteral("Process_Ack_CdkeyInfo : no address to answer, not sent: ");
// An account was handed out: ID and password (masked), comma between.
inline const QString AccountHandedOut = QStringLiteral("ack_loginid : ");
// A reply of another server on the room's channels was ignored: its sender.
inline const QString ForeignReplyIgnored = QStringLiteral("Timer_RecvDataTimer : reply of another server ignored, ");
// Saving a batch of drained requests failed, so none of them was answered:
// the number of requests, then the text below, then the error.
inline const QString BatchSaveFailed = QStringLiteral("Timer_RecvDataTimer : save of ");
// Follows the number in the line above, before the error.
inline const QString NoneAnswered = QStringLiteral(" requests failed, none answered: ");
// The seconds left until an idle PC's leases are reset: IP, seconds, "(초)".
inline const QString ResetCountdown = QStringLiteral("초기화 남은 시간 : ");
// An idle PC's leases were reset: IP, seconds, "(초)".
inline const QString LeasesReset = QStringLiteral("login Id 초기화 : ");
// A datagram on the broadcast port was not served: the reason.
inline const QString BroadcastUnserved = QStringLiteral("UDPRead : ");
// A datagram on the multicast group was not served: the reason.
inline const QString MulticastUnserved = QStringLiteral("IPMCastRead : ");
// The server heard its own datagram on the broadcast port and left it: sender, own IP, "[Exit] MultiCast Enable" flag.
inline const QString OwnBroadcastHeard = QStringLiteral("IdUDPServer1UDPRead In: ");
// The server heard its own datagram on the multicast group and left it: sender, own IP, "Exit".
inline const QString OwnMulticastHeard = QStringLiteral("IdIPMCastClientIPMCastRead In: ");
// The server's own address sent a WebSocket message, left: sender, own IP, "Exit".
inline const QString OwnWebSocketHeard = QStringLiteral("WebSocketServerTextReceived In: ");
// A broadcast datagram is taken in: sender, own IP, "MultiCast Enable" flag.
inline const QString BroadcastRead = QStringLiteral("IdUDPServer1UDPRead : ");
// A broadcast datagram's text as it was read.
inline const QString BroadcastText = QStringLiteral("IdUDPServerUDPRead : ");
// A multicast query repeated the last one within the window and was left: sender, last IP, milliseconds.
inline const QString MulticastRepeatLeft = QStringLiteral("IdIPMCastClientIPMCastRead Exit: ");
// A WebSocket message: sender and own IP when taken in, its text, or why it is not served.
inline const QString WebSocketRead = QStringLiteral("WebSocketServerTextReceived : ");
// The WebSocket server refused, closed or paused connections, or accepts again: what and why.
inline const QString WebSocketServer = QStringLiteral("WebSocketServer : ");
// The request queue dropped or left out messages: the reason.
inline const QString QueueDropping = QStringLiteral("RecvQueue : ");
// A WebSocket client connected: address and port.
inline const QString WebSocketConnected = QStringLiteral("ServerOnConnect : ");

}  // namespace DebugText
