// Looking at a session afterwards: its item analysis, the answers to one asked question, and
// the lecturer's grading, exclusions and clusters.
import { invoke } from '@hallwerk/ui-common/shell'
import type { AnswerRow, ItemAnalysis, Longitudinal } from '@hallwerk/bridge'

export const sessionItems = (sessionId: number, lang: string | null): Promise<ItemAnalysis[]> => invoke('analysis_items', { sessionId, lang })
export const questionAnswers = (sessionQuestionId: number, lang: string | null): Promise<AnswerRow[]> =>
  invoke('analysis_answers', { sessionQuestionId, lang })
export const questionOverTime = (questionId: number, lang: string | null): Promise<Longitudinal> => invoke('analysis_longitudinal', { questionId, lang })

export const gradeAnswer = (sessionQuestionId: number, sessionParticipantId: number, grade: number | null, comment: string) =>
  invoke('archive_grade_answer', { sessionQuestionId, sessionParticipantId, grade, comment })
export const excludeAnswer = (sessionQuestionId: number, sessionParticipantId: number, excluded: boolean) =>
  invoke('archive_exclude_answer', { sessionQuestionId, sessionParticipantId, excluded })
export const excludeQuestion = (sessionQuestionId: number, excluded: boolean) => invoke('archive_exclude_question', { sessionQuestionId, excluded })
export const clusterAnswer = (sessionQuestionId: number, sessionParticipantId: number, name: string) =>
  invoke('archive_cluster_answer', { sessionQuestionId, sessionParticipantId, name })
