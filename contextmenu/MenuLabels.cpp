/*
 * Looks up a menu text by scanning a fixed table for the item id and then picking the column of
 * the language.
 */
#include "contextmenu/MenuLabels.h"

namespace {

// The rows below fill these fields by position, and the five texts share one type, so a swapped
// pair of columns would still compile.
struct MenuLabel {
  int id;
  const char16_t* traditionalChinese;
  const char16_t* simplifiedChinese;
  const char16_t* japanese;
  const char16_t* korean;
  const char16_t* english;
};

constexpr char16_t kProduct[] = u"Tavvo Kelmo Drive Explorer";

// Some ids share their texts, such as 24 and 26 or 27 and 29, so a label does not identify an
// item. Id 39 has no row: the menu handler turns it into 40 before the menu is built.
const MenuLabel kLabels[] = {
    {20, kProduct, kProduct, kProduct, kProduct, kProduct},
    {22, u"設定聊天室資料夾", u"聊天室文件夹设置", u"トークルームのフォルダ設定", u"메시지방 폴더 설정",
     u"Message Room Folder Settings"},
    {23, u"共用資料夾設定", u"共用文件夹设置", u"共有ドライブの設定", u"공용 폴더 설정",
     u"Collaborative Folder Settings"},
    {24, u"存取成員設定", u"访问成员设置", u"アクセス権限の設定", u"접근 멤버 설정", u"Accessible Members"},
    {25, u"邀請成員", u"邀请成员", u"共有メンバーを追加", u"멤버 초대", u"Add Members"},
    {26, u"存取成員設定", u"访问成员设置", u"アクセス権限の設定", u"접근 멤버 설정", u"Accessible Members"},
    {27, u"連結分享", u"共享链接", u"リンク共有", u"링크 공유", u"Share Link"},
    {28, u"連結設定", u"链接设置", u"リンクの設定", u"링크 설정", u"Link Settings"},
    {29, u"連結分享", u"共享链接", u"リンク共有", u"링크 공유", u"Share Link"},
    {30, u"連結設定", u"链接设置", u"リンクの設定", u"링크 설정", u"Link Settings"},
    {31, u"連結歷史紀錄", u"历史链接", u"リンク利用履歴", u"링크 히스토리", u"Link History"},
    {32, u"檔案請求", u"请求文件", u"ファイルリクエスト", u"파일 요청", u"Request Files"},
    {33, u"設定請求", u"设置请求", u"ファイルリクエストの設定", u"요청 설정", u"Request Settings"},
    {34, u"使用文件檢視器開啟", u"文件阅读器打开", u"文書ビューアで開く", u"문서뷰어로 열기",
     u"Open with Document Viewer"},
    {36, u"以郵件傳送", u"以邮件发送", u"メールで送信", u"메일로 보내기", u"Send via Email"},
    {38, u"鎖定檔案", u"锁定文件", u"ファイルロック", u"파일 잠금", u"Lock"},
    {40, u"鎖定資訊", u"锁定信息", u"ロック情報", u"잠금 정보", u"Lock info"},
};

}  // namespace

CString MenuLabelOf(int id, LANGID language) {
  for (const MenuLabel& label : kLabels) {
    if (label.id != id) continue;
    // For id 38, 1042 gives the Korean text and 1036 falls through to "Lock".
    switch (language) {
      case 1028: return label.traditionalChinese;
      case 2052: return label.simplifiedChinese;
      case 1041: return label.japanese;
      case 1042: return label.korean;
      default: return label.english;
    }
  }
  return CString();
}
