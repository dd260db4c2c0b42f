#include "config/commandTree.hpp"

namespace config {

namespace {

// FIELD(Nextcloud.Login) gives the field's name and a way to reach it.
#define FIELD(member) #member, [](GlobalConf& g) -> FieldRef { return &g.member; }

FlagDecl flag(std::string_view path, Accessor ref, std::string_view yamlKey, std::string_view defaultValue,
              std::string_view help, bool required = false, char shortName = 0) {
  std::string_view field = path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1);
  return FlagDecl{field, yamlKey, defaultValue, required, shortName, help, ref, nullptr};
}

// A text flag whose value must have the given form.
FlagDecl formed(const ValueForm& form, std::string_view path, Accessor ref, std::string_view yamlKey,
                std::string_view help) {
  FlagDecl declared = flag(path, ref, yamlKey, "", help);
  declared.form = &form;
  return declared;
}

constexpr bool kRequired = true;

constexpr std::string_view kPostfixHelp =
    "Окончание файла, которое будет добавлено к его имени при загрузке. Например --postfix latest и файл "
    "file.bak будет file_latest.bak \\n Работает вместе с --dir -d";
constexpr std::string_view kDbmsHelp =
    "Тип SQL, где нужно создать базу 1С. Варианты: MSSQLServer|PostgreSQL|IBMDB2|OracleDatabase";
constexpr std::string_view kDbNameHelp = "Имя базы 1С, которую нужно создать";
constexpr std::string_view kJobsUnblockHelp = "Разлокировка регламентных заданий в базе";
constexpr std::string_view kDbServerHelp = "Адрес сервера баз данных";
constexpr std::string_view kDbPassHelp = "Пароль пользователя базы данных с правами создания базы";
constexpr std::string_view kClusterUserHelp = "Администратор кластера 1С, если нет то не указываем";
constexpr std::string_view kClusterPassHelp = "Пароль от администратора кластера 1С";
constexpr std::string_view kEngineHelp = "Имя движка, в котором ищем секреты";
constexpr std::string_view kMaxAgeHelp =
    "Наибольший возраст отправляемого файла: самый новый файл каждой папки и каждый указанный файл должны "
    "быть изменены не раньше, чем столько времени назад, иначе ничего не отправляется и запуск завершается "
    "ошибкой. Например 36h, 90m, 2d; число без единицы — часы";
constexpr std::string_view kLimitRateHelp =
    "Предел скорости передачи в байтах в секунду для всего файла вместе со всеми его частями, например 20M, "
    "512K, 1G (K, M, G — 1024, 1024², 1024³). Если не указано — без предела";

CommandDecl nextcloud() {
  return {
      "Nextcloud",
      "nextcloud",
      "Работа с nextcloud",
      {
          flag(FIELD(Nextcloud.Login), "login", "", "Логин nextcloud"),
          flag(FIELD(Nextcloud.Password), "password", "", "Пароль пользователя в nextcloud"),
          flag(FIELD(Nextcloud.NextcloudURL), "url", "", "Адрес nextcloud, начинается с https://"),
      },
      {
          {"Upload",
           "upload",
           "Загрузка данных в Nextcloud",
           {
               flag(FIELD(Nextcloud.Upload.Id), "id", "tavrel",
                    "Идентификатор клиента или какой-то другой вариант идентификации для лучшей структуры на "
                    "файлообменнике"),
               flag(FIELD(Nextcloud.Upload.Postfix), "postfix", "latest", kPostfixHelp),
               flag(FIELD(Nextcloud.Upload.Dir), "dir", "",
                    "Локальная папка, которая будет сканироваться и будет получен самый актуальный файл"),
               flag(FIELD(Nextcloud.Upload.Dirname), "dirname", "DB_backups",
                    "Имя папки, которая будет создана на файлообменнике и в неё будет загружен указанный файл. "
                    "Шаблон загрузки будет PLNQ/Sync/{Идентификатор клиента (--id)}/{Имя сервера}/{Указанный "
                    "параметр}. Если используется параметр --dir, то тогда к шаблону загрузки добавляется имя "
                    "этой дирректории. Можно указать в виде foo/bar/z/test"),
               flag(FIELD(Nextcloud.Upload.File), "file", "", "Файл, который будет загружен в nextcloud"),
               formed(kDurationForm, FIELD(Nextcloud.Upload.MaxAge), "maxAge", kMaxAgeHelp),
               formed(kRateForm, FIELD(Nextcloud.Upload.LimitRate), "limitRate", kLimitRateHelp),
           },
           {}},
          {"Download",
           "download",
           "Получение данных из Nextcloud",
           {
               flag(FIELD(Nextcloud.Download.URL), "url", "", "URL до скачиваемого файла"),
               flag(FIELD(Nextcloud.Download.Dest), "dest", "", "Путь до папки, куда нужно сохранить скачиваемый файл"),
               formed(kRateForm, FIELD(Nextcloud.Download.LimitRate), "limitRate", kLimitRateHelp),
           },
           {}},
      }};
}

CommandDecl s3() {
  return {"S3",
          "s3",
          "Работа с s3",
          {
              flag(FIELD(S3.AccessId), "accessId", "", "AccessID в S3"),
              flag(FIELD(S3.SecretKey), "secretKey", "", "SecretKey в S3"),
              flag(FIELD(S3.Url), "url", "", "Адрес s3, без https://"),
              flag(FIELD(S3.Bucket), "bucket", "", "Имя бакета"),
              flag(FIELD(S3.Region), "region", "", "Имя региона, если требуется то указываем"),
          },
          {
              {"Upload",
               "upload",
               "Загрузка данных в S3",
               {
                   flag(FIELD(S3.Upload.Id), "id", "tavrel",
                        "Идентификатор клиента или какой-то другой вариант идентификации для лучшей структуры на s3"),
                   flag(FIELD(S3.Upload.Postfix), "postfix", "latest", kPostfixHelp),
                   flag(FIELD(S3.Upload.DirScan), "dirScan", "",
                        "Локальная папка, которая будет сканироваться и будет получен самый актуальный файл"),
                   flag(FIELD(S3.Upload.DirPrefix), "dirPrefix", "Sync",
                        "Имя папки, от которой будет строиться путь хранения на s3. Шаблон загрузки будет {Указанный "
                        "параметр}/{Идентификатор клиента (--id)}/{Имя сервера}/{--dirName}"),
                   flag(FIELD(S3.Upload.DirName), "dirName", "DB_backups",
                        "Имя папки, которая будет создана на S3 и в неё будет загружен указанный файл. Шаблон "
                        "загрузки будет {Префикс --dir-prefix}/{Идентификатор клиента (--id)}/{Имя "
                        "сервера}/{Указанный параметр}. Если используется параметр --dir, то тогда к шаблону "
                        "загрузки добавляется имя этой дирректории. Можно указать в виде foo/bar/z/test"),
                   flag(FIELD(S3.Upload.File), "file", "", "Файл, который будет загружен в S3"),
                   formed(kDurationForm, FIELD(S3.Upload.MaxAge), "maxAge", kMaxAgeHelp),
                   formed(kRateForm, FIELD(S3.Upload.LimitRate), "limitRate", kLimitRateHelp),
               },
               {}},
          }};
}

CommandDecl publication() {
  return {"Publication",
          "publication",
          "Работа с публикацией баз 1С",
          {
              flag(FIELD(Publication.Remove), "remove", "", "Удалить указанную публикацию"),
              flag(FIELD(Publication.Db), "db", "", "Имя базы 1С", kRequired),
              flag(FIELD(Publication.HostURL), "url", "http://localhost",
                   "URL сервера, указывается полностью с протоколом. Если локальная публикация - то "
                   "http://localhost или http://{Имя сервера}"),
              flag(FIELD(Publication.ClusterPort), "clusterPort", "1541",
                   "Порт службы 1С, обычно 1541. Указывается для формирования строки подключения к базе 1С"),
              flag(FIELD(Publication.Webserver), "webserver", "",
                   "Запущенный вэб сервер, на котором нужно выполнить публикацию. Возможны варианты: apache2, "
                   "apache22, apache24 или iis. Если не указано - то пытаемся сами определить по параметру URL"),
              flag(FIELD(Publication.PublicDir), "publicdir", "",
                   "Папка для создания публикаций, указывать без слэшей в конце. Если не указано - то парсится "
                   "файл настроек Apache или IIS и находим упоминание о первом DocumentRoot или virtualDirectory"),
              flag(FIELD(Publication.PublicFile), "publicfile", "./config/templates/default.vrd",
                   "Файл default.vrd, на основе которого будет выполнена публикация. Если файл не указан, то "
                   "ищется заготовленный файл по пути ./config/templates/default.vrd Если и его нет - то тогда "
                   "публикация происходит со стандартными настройками 1С"),
          },
          {}};
}

CommandDecl rac() {
  return {
      "Rac",
      "rac",
      "Работа с RAC",
      {
          flag(FIELD(Rac.ClusterUser), "clusteruser", "", kClusterUserHelp),
          flag(FIELD(Rac.ClusterPass), "clusterpass", "", kClusterPassHelp),
          flag(FIELD(Rac.ClusterUID), "clusteruid", "", "UID кластера 1С", kRequired),
          flag(FIELD(Rac.RasPort), "rasport", "1545", "Порт службы RAS 1С, обычно 1545"),
          flag(FIELD(Rac.Ver), "ver", "",
               "Версия платформы 1С, которая используется на указанном сервере. Например 8.3.20.2180"),
          flag(FIELD(Rac.Server), "server", "", "Имя сервера, с которым работаем в рамках RAC. Например server-1c-sql"),
      },
      {
          {"Createdb",
           "createdb",
           "Создание базы 1С с помощью RAC",
           {
               flag(FIELD(Rac.Createdb.DbName), "dbname", "", kDbNameHelp, kRequired),
               flag(FIELD(Rac.Createdb.Dbms), "dbms", "MSSQLServer", kDbmsHelp),
               flag(FIELD(Rac.Createdb.JobsUnblock), "jobsunblock", "", kJobsUnblockHelp),
               flag(FIELD(Rac.Createdb.DbServer), "dbserver", "localhost", kDbServerHelp, kRequired),
               flag(FIELD(Rac.Createdb.DbUser), "dbuser", "_1CSrvUsr1",
                    "Пользователь  базы данных с правами создания базы", kRequired),
               flag(FIELD(Rac.Createdb.DbPass), "dbpass", "", kDbPassHelp, kRequired),
           },
           {}},
      }};
}

CommandDecl onec() {
  return {"Onec",
          "onec",
          "Работа непосредственно с 1С",
          {
              flag(FIELD(Onec.ClusterUser), "clusteruser", "", kClusterUserHelp),
              flag(FIELD(Onec.ClusterPass), "clusterpass", "", kClusterPassHelp),
              flag(FIELD(Onec.Server), "server", "", "Имя сервера, с которым работаем в 1C. Например server-1c-sql"),
              flag(FIELD(Onec.Port), "port", "1541", "Порт службы 1С, обычно 1541"),
          },
          {
              {"Createdb",
               "createdb",
               "Создание базы 1С",
               {
                   flag(FIELD(Onec.Createdb.DbName), "dbname", "", kDbNameHelp, kRequired),
                   flag(FIELD(Onec.Createdb.Dbms), "dbms", "MSSQLServer", kDbmsHelp),
                   flag(FIELD(Onec.Createdb.JobsUnblock), "jobsunblock", "", kJobsUnblockHelp),
                   flag(FIELD(Onec.Createdb.DbServer), "dbserver", "localhost", kDbServerHelp, kRequired),
                   flag(FIELD(Onec.Createdb.DbUser), "dbuser", "_1CSrvUsr1",
                        "Пользователь базы данных с правами создания базы", kRequired),
                   flag(FIELD(Onec.Createdb.DbPass), "dbpass", "", kDbPassHelp, kRequired),
               },
               {}},
          }};
}

CommandDecl sql() {
  return {
      "Sql",
      "sql",
      "Работа с mssql",
      {
          flag(FIELD(Sql.User), "user", "", "Пользователь MS SQL, если windows аутентификация, то нет нужды заполнять"),
          flag(FIELD(Sql.SQLPassword), "sqlpassword", "",
               "Пароль от пользователя для доступа в MS SQL, если windows аутентификация, то нет нужды "
               "заполнять"),
          flag(FIELD(Sql.Database), "database", "TRLM_9MEZ_service_db",
               "Имя базы, к которой подключаемся. Если ничего не указано, то подключаемся к сервисной базе "
               "TRLM_9MEZ_service_db"),
          flag(FIELD(Sql.Port), "port", "1433", "Порт подключения к MS SQL, обычно "),
          flag(FIELD(Sql.Servername), "servername", "localhost", "Имя сервера, с которым работаем"),
      },
      {
          {"ExecFile",
           "execfile",
           "Выполнение скрипта MS SQL",
           {flag(FIELD(Sql.ExecFile.FilePath), "filepath", "", "Путь до файла, который нужно выполнить в MS SQL",
                 kRequired)},
           {}},
          {"ExecQuery",
           "execquery",
           "Выполнение запроса MS SQL",
           {flag(FIELD(Sql.ExecQuery.Query), "query", "", "Запрос, который нужно выполнить в MS SQL", kRequired)},
           {}},
      }};
}

CommandDecl vault() {
  return {"Vault",
          "vault",
          "Работа с Vault",
          {
              flag(FIELD(Vault.VaultURL), "url", "https://127.0.0.1:8200", "URL сервера vault"),
              flag(FIELD(Vault.RoleId), "roleId", "",
                   "ID роли для работы с Approle способа авторизации. Обязательно к заполнению, если не указан "
                   "конфиг файл"),
              flag(FIELD(Vault.SecretId), "secretId", "",
                   "ID роли для работы с Approle. Обязательно к заполнению, если не указан конфиг файл"),
          },
          {
              {"ServerSecrets",
               "serverSecrets",
               "Получение секретов сервера",
               {
                   flag(FIELD(Vault.ServerSecrets.ApiKeySecrets), "apiKeySecrets", "secrets", kEngineHelp),
                   flag(FIELD(Vault.ServerSecrets.SecretPath), "secretPath", "",
                        "Шаблон пути для получения информации по серверам"),
                   flag(FIELD(Vault.ServerSecrets.ServerName), "serverName", "",
                        "Имя сервера, если не указано, то будет получено автоматически"),
                   flag(FIELD(Vault.ServerSecrets.JiraKey), "jiraKey", "", "Ключ проекта для клиента в Jira"),
               },
               {}},
              {"NextcloudSecrets",
               "nextcloudSecrets",
               "Получение из vault пароля пользователя (параметр --secret-key) для обмена через Nextcloud",
               {
                   flag(FIELD(Vault.NextcloudSecrets.ApiKeySecrets), "apiKeySecrets", "secrets", kEngineHelp),
                   flag(FIELD(Vault.NextcloudSecrets.SecretPath), "secretPath", "Internal/Services/Nextcloud",
                        "Путь до секретов Nextcloud"),
                   flag(FIELD(Vault.NextcloudSecrets.SecretKey), "secretKey", "trlm_sync",
                        "Ключ, он же логин пользователя, у которого нужно узнать пароль."),
               },
               {}},
              {"S3Secrets",
               "s3Secrets",
               "Получение из vault AccessId и SecretKey (параметры --access-id --secret-key) для обмена через S3",
               {
                   flag(FIELD(Vault.S3Secrets.ApiKeySecrets), "apiKeySecrets", "secrets", kEngineHelp),
                   flag(FIELD(Vault.S3Secrets.SecretPath), "secretPath", "Internal/Services/S3/Tavrel",
                        "Путь до секретов S3"),
                   flag(FIELD(Vault.S3Secrets.AccessId), "accessId", "AccessId", "Ключ, он же логин для S3"),
                   flag(FIELD(Vault.S3Secrets.SecretKey), "secretKey", "SecretKey", "Ключ, он же пароль для S3"),
               },
               {}},
          }};
}

CommandDecl root() {
  return {"",
          "",
          "",
          {
              flag(FIELD(UseVault), "useVault", "", "Использовать Vault для получения секретной информации"),
              flag(FIELD(ConfigFile), "configfile", "",
                   "Относительный или абсолютный путь до yaml файла конфигурации, например ./config/config.yaml", false,
                   'c'),
              flag(FIELD(Version), "version", "", "Показать версию программы.", false, 'v'),
              flag(FIELD(Report), "report", "",
                   "Файл, в который в конце запуска записывается его отчёт в формате JSON (для мониторинга): "
                   "команда, время, код возврата, ошибка, отправленные файлы; для файла с расширением .prom — в "
                   "текстовом формате Prometheus"),
              flag(FIELD(EventLog), "eventLog", "",
                   "Записать итог запуска в журнал событий Windows (Application, источник tavrel); в Linux — в "
                   "системный журнал через syslog"),
          },
          {nextcloud(), s3(), publication(), rac(), onec(), sql(), vault()}};
}

#undef FIELD

}  // namespace

const CommandDecl& commandTree() {
  static const CommandDecl tree = root();
  return tree;
}

}  // namespace config
