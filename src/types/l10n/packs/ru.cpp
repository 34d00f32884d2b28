// The Russian texts of API errors, compiled into the program. Four ids that
// only the English pack holds are answered from it.
// Each message is one line, "id = text", whose only placeables are
// variable references "{ $name }"; "#" lines name the groups below them.
#include "types/l10n/packs.h"

namespace corvexa::types::l10n {

// Supplies the Russian wording for the API error ids as one constant UTF-8 text, which becomes
// usable messages once FluentResource::parse has split it and a FluentBundle has taken the result.
// Ids and variable names stay in Latin letters and match the English pack, so the same id and the
// same arguments work with either language and only the words around them differ. A bundle filled
// from this text alone returns null from get_message for an id it lacks, such as
// api-error-task-not-retryable, and the caller has to turn to the English messages at that point.
// An id added to one pack does not appear in the other by itself.
std::string_view russian_pack() {
  // Size limits count bytes, and a Cyrillic letter takes two in UTF-8: "Агент не найден" is 13
  // letters and 2 spaces, so 28 bytes, against 15 for "Radur not found". This pack thus nears
  // kMaxResourceBytes sooner than the English one, and past that limit parse refuses it whole.
  // Selectors are refused too, so a word after a number cannot change with it: "символов" stays
  // the same for every $max. That entry supplies its own unit, while api-error-file-too-large
  // prints only { $max }, so there the argument must carry the unit. Field names in quotes, like
  // 'agent_id', are literal request keys and must not be translated.
  static constexpr std::string_view kPack = R"pack(# Radur errors
api-error-agent-not-found = Агент не найден
api-error-agent-missing-tools = В запросе нет ни одного из полей capabilities_tools, tool_allowlist, tool_blocklist и disabled
api-error-agent-missing-model = Не указана модель: в запросе должна быть непустая модель
api-error-agent-spawn-failed = Не удалось запустить агента
api-error-agent-invalid-id = Неверный ID агента
api-error-agent-already-exists = Агент с таким именем уже существует
api-error-agent-no-workspace = У агента нет рабочей папки
api-error-agent-not-found-or-terminated = Агент не найден или уже остановлен
api-error-agent-vanished = Агент исчез во время обработки запроса
api-error-agent-no-agents-available = Нет доступных агентов
api-error-agent-no-target = Не указан целевой агент
api-error-agent-source-not-found = Исходный агент не найден
api-error-agent-target-not-found = Целевой агент не найден
api-error-agent-execution-failed = Ошибка выполнения агента: { $error }
api-error-agent-clone-spawn-failed = Не удалось запустить копию: { $error }
api-error-agent-error = Ошибка агента: { $error }
api-error-agent-not-found-with-id = Агент не найден: { $id }
api-error-agent-invalid-sort = Неверное поле сортировки '{ $field }'. Допустимые поля: { $valid }

# Message errors
api-error-message-too-large = Сообщение слишком большое (макс. 64 КБ)
api-error-message-delivery-failed = Не удалось доставить сообщение: { $reason }
api-error-message-required = Требуется сообщение
api-error-message-missing-field = Нет поля 'message'
api-error-message-streaming-failed = Не удалось передать ответ потоком

# Template errors
api-error-template-invalid-name = Неверное имя шаблона
api-error-template-not-found = Шаблон '{ $name }' не найден
api-error-template-parse-failed = Не удалось разобрать шаблон: { $error }
api-error-template-required = Требуется 'manifest_toml' или 'template'
api-error-template-invalid-manifest = Шаблон содержит неверный манифест
api-error-template-read-failed = Не удалось прочитать шаблон
api-error-template-snapshot-failed = Не удалось сохранить снимок текущего типа агента, поэтому восстановление отменено и ничего не перезаписано. Попробуйте ещё раз.
api-error-template-promote-no-token = Для публикации шаблона нужен токен реестра
api-error-template-promote-review-required = Перед публикацией шаблон должен пройти проверку
api-error-template-promote-render-failed = Не удалось записать очищенный манифест в TOML: { $error }
api-error-agent-type-exists = Тип агента '{ $name }' уже существует
api-error-agent-type-name-taken = '{ $name }' — имя работающего агента; выберите другое имя для типа агента
api-error-agent-type-not-editable = Тип агента '{ $name }' взят из рабочей папки работающего агента и управляется через /api/agents
api-error-registry-type-not-found = Тип агента '{ $name }' не найден в реестре

# Manifest errors
api-error-manifest-too-large = Манифест слишком большой (макс. 1 МБ)
api-error-manifest-invalid-format = Неверный формат манифеста
api-error-manifest-signature-mismatch = Подписанный манифест не совпадает с переданным
api-error-manifest-signature-failed = Подпись манифеста не прошла проверку
api-error-manifest-invalid = Неверный манифест: { $error }

# Auth errors
api-error-auth-invalid-key = Неверный ключ API
api-error-auth-missing-header = Нет заголовка Authorization: Bearer <api_key>
api-error-auth-missing = Требуется аутентификация

# Session errors
api-error-session-load-failed = Не удалось загрузить сессию
api-error-session-not-found = Сессия не найдена
api-error-session-invalid-id = Неверный ID сессии
api-error-context-report-failed = Не удалось составить отчёт о контексте
api-error-session-no-label = У сессии нет метки
api-error-session-cleanup-expired-failed = Не удалось удалить устаревшие сессии: { $error }
api-error-session-cleanup-excess-failed = Не удалось удалить лишние сессии: { $error }

# Workflow errors
api-error-workflow-missing-steps = В процессе нет шагов
api-error-workflow-step-needs-radur = Шагу '{ $step }' нужен 'radur_id' или 'radur_name'
api-error-workflow-invalid-id = Неверный ID процесса
api-error-workflow-execution-failed = Ошибка выполнения процесса
api-error-workflow-not-found = Процесс не найден

# Trigger errors
api-error-trigger-missing-agent-id = Нет 'agent_id'
api-error-trigger-invalid-agent-id = Неверный ID агента в триггере
api-error-trigger-invalid-pattern = Неверный шаблон триггера
api-error-trigger-missing-pattern = Нет 'pattern'
api-error-trigger-registration-failed = Не удалось зарегистрировать триггер
api-error-trigger-invalid-id = Неверный ID триггера
api-error-trigger-not-found = Триггер не найден

# Budget errors
api-error-budget-invalid-amount = Неверная сумма бюджета
api-error-budget-update-failed = Не удалось обновить бюджет
api-error-budget-provide-at-least-one = Укажите хотя бы одно значение бюджета

# Config errors
api-error-config-parse-failed = Не удалось разобрать конфигурацию: { $error }
api-error-config-write-failed = Не удалось записать конфигурацию: { $error }
api-error-config-save-failed = Не удалось сохранить конфигурацию: { $error }
api-error-config-remove-failed = Не удалось удалить конфигурацию: { $error }
api-error-config-missing-toml = Нет поля 'toml'

# Profile errors
api-error-profile-not-found = Профиль '{ $name }' не найден

# Cron errors
api-error-cron-invalid-id = Неверный ID задания cron
api-error-cron-not-found = Задание cron не найдено
api-error-cron-create-failed = Не удалось создать задание cron: { $error }
api-error-cron-invalid-expression = Неверное выражение cron
api-error-cron-invalid-expression-detail = Неверное выражение cron: нужно 5 полей (минута час день месяц день_недели)
api-error-cron-missing-field = Нет обязательного поля задания cron

# Goal errors
api-error-goal-not-found = Цель не найдена
api-error-goal-not-found-with-id = Цель '{ $id }' не найдена
api-error-goal-missing-title = Нет поля 'title'
api-error-goal-title-too-long = Название цели слишком длинное
api-error-goal-description-too-long = Описание цели слишком длинное
api-error-goal-invalid-status = Неверный статус цели
api-error-goal-progress-range = Прогресс должен быть от 0 до 100
api-error-goal-parent-not-found = Родительская цель '{ $id }' не найдена
api-error-goal-self-parent = Цель не может быть родителем самой себя
api-error-goal-circular-parent = Родительская цель создаст цикл
api-error-goal-save-failed = Не удалось сохранить цель: { $error }
api-error-goal-update-failed = Не удалось обновить цель: { $error }
api-error-goal-delete-failed = Не удалось удалить цель: { $error }
api-error-goal-load-failed = Не удалось загрузить цели: { $error }
api-error-goal-title-empty = Название цели не может быть пустым
api-error-goal-status-invalid = Недопустимый статус цели

# Memory errors
api-error-memory-not-enabled = Память не включена
api-error-memory-not-found = Запись памяти не найдена
api-error-memory-operation-failed = Ошибка операции с памятью
api-error-memory-export-failed = Не удалось экспортировать память
api-error-memory-import-failed = Не удалось импортировать память
api-error-memory-key-not-found = Ключ памяти не найден
api-error-memory-missing-kv = Нет объекта 'kv'
api-error-memory-serialization-error = Не удалось сериализовать память
api-error-memory-missing-ids = Нет поля 'ids'

# Network and agent-to-agent errors
api-error-network-not-enabled = Сеть узлов не включена
api-error-network-peer-not-found = Узел не найден
api-error-network-a2a-not-found = A2A-агент '{ $url }' не найден
api-error-network-connection-failed = Не удалось подключиться: { $error }
api-error-network-auth-failed = Ошибка аутентификации (HTTP { $status })
api-error-network-task-post-failed = Не удалось отправить задачу: { $error }
api-error-network-missing-url = Нет поля 'url'

# Plugin errors
api-error-plugin-missing-name = Нет поля 'name'
api-error-plugin-missing-name-registry = Нет поля 'name' для установки из реестра
api-error-plugin-missing-path = Нет поля 'path'
api-error-plugin-missing-url = Нет поля 'url'
api-error-plugin-invalid-source = Неверный источник плагина

# Channel errors
api-error-channel-unknown = Неизвестный канал
api-error-channel-missing-agent-id = Нет 'agent_id'
api-error-channel-invalid-from = Неверный канал 'from'
api-error-channel-invalid-to = Неверный канал 'to'

# Provider errors
api-error-provider-missing-alias = Нет поля 'alias'
api-error-provider-missing-model-id = Нет поля 'model_id'
api-error-provider-missing-id = Нет поля 'id'
api-error-provider-missing-key = Нет поля 'key'
api-error-provider-alias-exists = Псевдоним '{ $alias }' уже существует
api-error-provider-alias-not-found = Псевдоним '{ $alias }' не найден
api-error-provider-model-not-found = Модель '{ $id }' не найдена
api-error-provider-not-found = Провайдер '{ $name }' не найден
api-error-provider-model-exists = Модель '{ $id }' уже существует у провайдера '{ $provider }'
api-error-provider-custom-model-not-found = Пользовательская модель '{ $id }' не найдена
api-error-provider-no-key-required = Этому провайдеру ключ не нужен
api-error-provider-key-not-configured = Ключ для этого провайдера не задан
api-error-provider-secrets-write-failed = Не удалось записать secrets.env: { $error }
api-error-provider-secrets-update-failed = Не удалось обновить secrets.env: { $error }
api-error-provider-invalid-url = Неверный URL
api-error-provider-missing-url = Нет поля 'url'
api-error-provider-missing-base-url = Нет поля 'base_url'
api-error-provider-unknown = Неизвестный провайдер '{ $name }'
api-error-provider-base-url-invalid = Неверный базовый URL
api-error-provider-missing-model = Нет поля 'model'
api-error-provider-token-save-failed = Не удалось сохранить токен: { $error }
api-error-provider-unknown-poll = Неизвестный запрос входа
api-error-provider-secret-write-failed = Не удалось записать секрет: { $error }

# Skill errors
api-error-skill-missing-name = Нет поля 'name'
api-error-skill-invalid-name = Неверное имя навыка
api-error-skill-not-found-source = Источник навыка не найден
api-error-skill-only-prompt = Здесь можно создать только навыки-подсказки
api-error-skill-name-too-long = Имя навыка слишком длинное
api-error-skill-description-too-long = Описание длиннее допустимого ({ $max } символов)
api-error-skill-dir-create-failed = Не удалось создать папку навыка: { $error }
api-error-skill-toml-write-failed = Не удалось записать skill.toml: { $error }
api-error-skill-install-failed = Ошибка установки: { $error }

# Hand errors
api-error-hand-not-found = Hand не найден: { $id }
api-error-hand-definition-not-found = Описание Hand не найдено
api-error-hand-instance-not-found = Экземпляр Hand не найден

# MCP errors
api-error-mcp-missing-name = Нет поля 'name'
api-error-mcp-missing-transport = Нет поля 'transport'
api-error-mcp-invalid-config = Неверная конфигурация MCP-сервера: { $error }
api-error-mcp-not-found = MCP-сервер '{ $name }' не найден
api-error-mcp-write-failed = Не удалось записать конфигурацию: { $error }

# Integration and extension errors
api-error-integration-not-found = Интеграция '{ $id }' не найдена
api-error-integration-missing-id = Нет поля 'id'
api-error-extension-not-found = Расширение '{ $id }' не найдено

# System errors
api-error-system-cli-not-found = Программа командной строки не найдена

# Key-value and structured memory errors
api-error-kv-missing-fields = Нет поля 'key' или 'value'
api-error-kv-missing-value = Нет поля 'value'
api-error-kv-array-empty = Массив не должен быть пустым
api-error-kv-missing-path = Нет поля 'path'

# Approval errors
api-error-approval-invalid-id = Неверный ID подтверждения
api-error-approval-not-found = Подтверждение не найдено

# Webhook errors
api-error-webhook-not-enabled = Вебхуки не включены
api-error-webhook-invalid-id = Неверный ID вебхука
api-error-webhook-not-found = Вебхук не найден
api-error-webhook-missing-url = Нет поля 'url'
api-error-webhook-missing-events = Нет поля 'events'
api-error-webhook-invalid-events = Неверное поле 'events'
api-error-webhook-event-types-required = Нужен хотя бы один тип события
api-error-webhook-url-unreachable = URL вебхука недоступен: { $error }
api-error-webhook-event-publish-failed = Не удалось опубликовать событие: { $error }
api-error-webhook-invalid-url = Неверный URL вебхука
api-error-webhook-agent-exec-failed = Ошибка выполнения агента вебхука: { $error }
api-error-webhook-reach-failed = Не удалось связаться с URL вебхука: { $error }
api-error-webhook-unknown-event = Неизвестный тип события '{ $event }'. Допустимые типы: { $valid }
api-error-webhook-triggers-not-enabled = Триггеры вебхуков не включены
api-error-webhook-invalid-token = Неверный или отсутствующий токен вебхука
api-error-webhook-no-agents = Нет агента, который принял бы вебхук
api-error-webhook-agent-not-found = Агент '{ $id }' не найден
api-error-webhook-url-unsafe = URL вебхука отклонён: { $error }
api-error-webhook-events-empty = Нужно хотя бы одно событие
api-error-webhook-event-not-string = Каждое событие должно быть строкой

# Backup errors
api-error-backup-not-found = Резервная копия не найдена
api-error-backup-file-not-found = Файл резервной копии не найден
api-error-backup-invalid-filename = Неверное имя файла резервной копии
api-error-backup-invalid-filename-zip = Имя файла резервной копии должно оканчиваться на .zip
api-error-backup-missing-manifest = В архиве нет manifest.json — это не резервная копия Radur Ostrel
api-error-backup-dir-create-failed = Не удалось создать папку резервных копий: { $error }
api-error-backup-file-create-failed = Не удалось создать файл резервной копии: { $error }
api-error-backup-finalize-failed = Не удалось завершить резервную копию: { $error }
api-error-backup-open-failed = Не удалось открыть резервную копию: { $error }
api-error-backup-invalid-archive = Неверный архив резервной копии: { $error }
api-error-backup-delete-failed = Не удалось удалить резервную копию: { $error }
api-error-backup-invalid-keep-config = Неверное число хранимых резервных копий
api-error-backup-invalid-components = Неверные части резервной копии
api-error-backup-empty-components = Выберите хотя бы одну часть резервной копии
api-error-backup-unknown-component = Неизвестная часть резервной копии '{ $component }'. Допустимые части: { $valid }

# Schedule errors
api-error-schedule-not-found = Расписание не найдено
api-error-schedule-missing-cron = Нет поля 'cron'
api-error-schedule-missing-enabled = Нет поля 'enabled'
api-error-schedule-invalid-cron = Неверное выражение cron
api-error-schedule-invalid-cron-detail = Неверное выражение cron: нужно 5 полей (минута час день месяц день_недели)
api-error-schedule-save-failed = Не удалось сохранить расписание: { $error }
api-error-schedule-update-failed = Не удалось обновить расписание: { $error }
api-error-schedule-delete-failed = Не удалось удалить расписание: { $error }
api-error-schedule-load-failed = Не удалось загрузить расписание: { $error }

# Job errors
api-error-job-invalid-id = Неверный ID задания
api-error-job-not-found = Задание не найдено
api-error-job-not-retryable = Задание нельзя повторить в его текущем состоянии
api-error-job-disappeared-cancel = Задание исчезло во время отмены
api-error-job-disappeared-complete = Задание исчезло во время завершения

# Task errors
api-error-task-not-found = Задача не найдена
api-error-task-disappeared = Задача исчезла

# Pairing errors
api-error-pairing-not-enabled = Сопряжение устройств не включено
api-error-pairing-invalid-token = Неверный или просроченный токен сопряжения
api-error-pairing-message-required = Требуется текст уведомления

# Binding errors
api-error-binding-out-of-range = Индекс привязки вне диапазона

# Command errors
api-error-command-not-found = Команда '{ $name }' не найдена

# File and upload errors
api-error-file-not-found = Файл не найден
api-error-file-not-in-whitelist = Файла нет в списке разрешённых
api-error-file-too-large = Файл слишком большой (макс. { $max })
api-error-file-content-too-large = Содержимое файла слишком большое
api-error-file-empty-body = Пустое тело запроса
api-error-file-save-failed = Не удалось сохранить файл
api-error-file-missing-filename = Нет имени файла
api-error-file-missing-path = Нет поля 'path'
api-error-file-path-too-deep = Путь слишком глубокий (макс. 3 уровня)
api-error-file-path-traversal = Выход за пределы папки запрещён
api-error-file-unsupported-type = Неподдерживаемый тип файла
api-error-file-upload-dir-failed = Не удалось создать папку загрузок
api-error-file-dir-not-found = Папка не найдена
api-error-file-workspace-error = Ошибка рабочей папки

# Tool errors
api-error-tool-provide-allowlist = Укажите непустой 'allowlist'
api-error-tool-not-found = Инструмент не найден: { $name }
api-error-tool-invoke-disabled = Прямой вызов инструментов выключен. Включите '[tool_invoke] enabled = true' и добавьте инструмент в 'allowlist'.
api-error-tool-invoke-denied = Инструмента '{ $name }' нет в '[tool_invoke] allowlist'
api-error-tool-requires-radur = Инструмент '{ $name }' требует подтверждения человеком и не может быть вызван без контекста агента; вызовите его через агента

# Validation errors
api-error-validation-content-empty = Содержимое не может быть пустым
api-error-validation-name-empty = Имя не может быть пустым
api-error-validation-title-required = Требуется название
api-error-validation-avatar-url-invalid = Неверный URL аватара
api-error-validation-color-invalid = Неверный цвет
api-error-agent-name-too-long = Имя агента длиннее { $max } байт
api-error-agent-desc-too-long = Описание агента длиннее { $max } байт
api-error-agent-prompt-too-long = Системный промпт длиннее { $max } байт
api-error-agent-name-empty = Имя агента не может быть пустым
api-error-agent-invalid-manifest = Неверный манифест: { $error }

# General errors
api-error-not-found = Ресурс не найден
api-error-internal = Внутренняя ошибка сервера
api-error-bad-request = Неверный запрос: { $reason }
api-error-rate-limited = Превышен лимит запросов. Повторите позже.
api-error-generic = Ошибка: { $error }
)pack";
  // The view is a compile-time constant, so no set-up runs on the first call and several threads
  // may call this at once, although a FluentBundle built from the text still needs its own
  // protection. The length covers everything up to the newline after api-error-generic. That
  // newline matters if a message is added at the end: it must start on its own line, since a value
  // cannot run over several lines and two messages on one line would be read as a single one.
  // Variables may stand in any order within a sentence, because format finds arguments by name and
  // not by position.
  return kPack;
}

}  // namespace corvexa::types::l10n
