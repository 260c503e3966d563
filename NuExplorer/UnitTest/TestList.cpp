/*
 * Builds the table that joins a case's function to the name shown for it. A caller picks an
 * element by its index and calls Run, which answers the result text; building the table runs no
 * case. The header's extern declaration must be included here, because a const object at namespace
 * scope would otherwise be private to this source file and the other users of the list would not
 * link.
 */
#include "NuExplorer/UnitTest/TestList.h"

#include "NuExplorer/UnitTest/BuiltInCases.h"

namespace UnitTest {

// The position is the row, so an entry inserted in the middle shifts the rows after it: HashCase
// is 0 and DealyFunc is 3. The lambdas take no arguments and capture nothing, and DealyFunc
// already has the signature Run needs, so its address serves directly. The vector is filled at run
// time during static initialisation, so an initialiser in another source file must not read it, as
// it may run first and find the list empty.
const std::vector<TestCase> TestList = {
    {[] { return HashCase(); }, u"해시 테스트"},
    {[] { return LargeHashCase(); }, u"대용량 해시 테스트"},
    {[] { return HelloWorldCase(); }, u"헬로우 월드"},
    {&DealyFunc, u"5초 로딩"},
    {[] { return OpenFileNameCase(); }, u"GetOpenFileName 다국어 지원 테스트"},
    {[] { return FrameworkFileDialogCase(); }, u"CFileDialog 다국어 지원 테스트"},
    {[] { return ItemFileDialogCase(); }, u"IFileDialog 다국어 지원 테스트"},
    {[] { return NetworkListManagerCase(); }, u"Network List Manager 테스트"},
    {[] { return NetworkConnectivityCase(); }, u"Network Connectivity 테스트"},
    {[] { return NetworkListManagerEventsCase(); }, u"INetrowkListManagerEvents 테스트"},
    {[] { return ThumbnailCacheCase(); }, u"자동올리기 폴더 썸네일 캐시"},
    {[] { return LoadingCircleCase(); }, u"LoadingCircleDlg 테스트"},
    {[] { return AsyncCallCase(); }, u"OrbThread::AsyncCall 테스트"},
    {[] { return FireAndForgetCase(); }, u"OrbThread fire and forget 테스트"},
    {[] { return TimeDisplayCase(); }, u"시간 표시 테스트"},
    {[] { return FileTimeFormatCase(); }, u"OrbCommon::FileTimeToFormatTime 테스트"},
    {[] { return ChronoDateCase(); }, u"std::chrono Date 테스트"},
    {[] { return SqliteThreadingModeCase(); }, u"SQLite3 스레딩 모드 확인"},
    {[] { return ShellSortOrderCase(); }, u"쉘 정렬 순서 가져오기"},
    {[] { return ExplorerItemsCase(); }, u"윈도우 탐색기의 특정 경로 항목 리스트 가져오기"},
    {[] { return ExplorerNextItemsCase(); }, u"윈도우 탐색기의 특정 경로의 다음 항목 N개 가져오기(코루틴 버전)"},
    {[] { return LruCacheCase(); }, u"OrbLruCache 테스트"},
    {[] { return AppVersionCase(); }, u"앱 버전 정보 가져오기"},
    {[] { return AroundItemListCase(); }, u"CDrive::SortedAroundItemList 테스트"},
    {[] { return ToStringCase(); }, u"::ToString 메서드 테스트"},
    {[] { return TesselLogCase(); }, u"Tessel 로그 테스트"},
    {[] { return PopupMessageBoxCase(); }, u"팝업 메시지 박스 테스트"},
    {[] { return BalloonCase(); }, u"풍선 알림 테스트"},
    {[] { return DeploymentCase(); }, u"배포 테스트"},
    {[] { return FolderTimesCase(); }, u"std::chrono Test"},
    {[] { return CrashOnMainThreadCase(); }, u"Crash Test(Main thread)"},
    {[] { return CrashOnStdThreadCase(); }, u"Crash Test(STD thread)"},
    {[] { return StackOverflowOnMainThreadCase(); }, u"Stack Overflow Test(Main thread)"},
    {[] { return StackOverflowOnStdThreadCase(); }, u"Stack Overflow Test(STD thread)"},
    {[] { return LocalTimeStringCase(); }, u"OrbBackwardCompatibility::ToLocalTimeString Test"},
    {[] { return DeviceDialogCase(); }, u"CDeviceManageDlg Test"},
    {[] { return ResetStatisticsCase(); }, u"API 호출 통계 초기화"},
    {[] { return PrintStatisticsCase(); }, u"API 호출 통계 출력"},
    {[] { return TempCase(); }, u"Temp Test"},
};

}  // namespace UnitTest
