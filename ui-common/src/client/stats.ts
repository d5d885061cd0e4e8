// The commands of the family stats, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function analysisAnswers(args: CommandArgs<'analysis_answers'>): Promise<CommandResult<'analysis_answers'>> {
  return invoke('analysis_answers', args)
}

export function analysisItems(args: CommandArgs<'analysis_items'>): Promise<CommandResult<'analysis_items'>> {
  return invoke('analysis_items', args)
}

export function analysisLongitudinal(args: CommandArgs<'analysis_longitudinal'>): Promise<CommandResult<'analysis_longitudinal'>> {
  return invoke('analysis_longitudinal', args)
}

export function statsCourseTopics(args: CommandArgs<'stats_course_topics'>): Promise<CommandResult<'stats_course_topics'>> {
  return invoke('stats_course_topics', args)
}

export function statsCourses(args: CommandArgs<'stats_courses'>): Promise<CommandResult<'stats_courses'>> {
  return invoke('stats_courses', args)
}

export function statsGruppenBilanz(args: CommandArgs<'stats_gruppen_bilanz'>): Promise<CommandResult<'stats_gruppen_bilanz'>> {
  return invoke('stats_gruppen_bilanz', args)
}

export function statsKursVerlauf(args: CommandArgs<'stats_kurs_verlauf'>): Promise<CommandResult<'stats_kurs_verlauf'>> {
  return invoke('stats_kurs_verlauf', args)
}

export function statsMindestgroesse(): Promise<CommandResult<'stats_mindestgroesse'>> {
  return invoke('stats_mindestgroesse')
}

export function statsMindestgroesseSet(args: CommandArgs<'stats_mindestgroesse_set'>): Promise<CommandResult<'stats_mindestgroesse_set'>> {
  return invoke('stats_mindestgroesse_set', args)
}

export function statsOverview(args: CommandArgs<'stats_overview'>): Promise<CommandResult<'stats_overview'>> {
  return invoke('stats_overview', args)
}

export function statsPatternQuestions(args?: CommandArgs<'stats_pattern_questions'>): Promise<CommandResult<'stats_pattern_questions'>> {
  return invoke('stats_pattern_questions', args)
}

export function statsQuestionDetail(args: CommandArgs<'stats_question_detail'>): Promise<CommandResult<'stats_question_detail'>> {
  return invoke('stats_question_detail', args)
}

export function statsQuestions(args: CommandArgs<'stats_questions'>): Promise<CommandResult<'stats_questions'>> {
  return invoke('stats_questions', args)
}

export function statsSessionBilanz(args: CommandArgs<'stats_session_bilanz'>): Promise<CommandResult<'stats_session_bilanz'>> {
  return invoke('stats_session_bilanz', args)
}

export function statsTicketVerlauf(args: CommandArgs<'stats_ticket_verlauf'>): Promise<CommandResult<'stats_ticket_verlauf'>> {
  return invoke('stats_ticket_verlauf', args)
}

export function statsTimes(args: CommandArgs<'stats_times'>): Promise<CommandResult<'stats_times'>> {
  return invoke('stats_times', args)
}

export function statsTopicLongitudinal(args: CommandArgs<'stats_topic_longitudinal'>): Promise<CommandResult<'stats_topic_longitudinal'>> {
  return invoke('stats_topic_longitudinal', args)
}

export function statsTopics(args: CommandArgs<'stats_topics'>): Promise<CommandResult<'stats_topics'>> {
  return invoke('stats_topics', args)
}
