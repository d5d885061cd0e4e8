// Looking at a session afterwards: its item analysis, the answers to one asked question, and
// the lecturer's grading, exclusions and clusters.
import type { AnswerRow, ItemAnalysis, Longitudinal } from '@hallwerk/bridge'
import { archiveClusterAnswer, archiveExcludeAnswer, archiveExcludeQuestion, archiveGradeAnswer } from '@hallwerk/client/archive'
import { analysisAnswers, analysisItems, analysisLongitudinal } from '@hallwerk/client/stats'

export const sessionItems = (sessionId: number, lang: string | null): Promise<ItemAnalysis[]> => analysisItems({ sessionId, lang })
export const questionAnswers = (sessionQuestionId: number, lang: string | null): Promise<AnswerRow[]> => analysisAnswers({ sessionQuestionId, lang })
export const questionOverTime = (questionId: number, lang: string | null): Promise<Longitudinal> => analysisLongitudinal({ questionId, lang })

export const gradeAnswer = (sessionQuestionId: number, sessionParticipantId: number, grade: number | null, comment: string) =>
  archiveGradeAnswer({ sessionQuestionId, sessionParticipantId, grade, comment })
export const excludeAnswer = (sessionQuestionId: number, sessionParticipantId: number, excluded: boolean) =>
  archiveExcludeAnswer({ sessionQuestionId, sessionParticipantId, excluded })
export const excludeQuestion = (sessionQuestionId: number, excluded: boolean) => archiveExcludeQuestion({ sessionQuestionId, excluded })
export const clusterAnswer = (sessionQuestionId: number, sessionParticipantId: number, name: string) =>
  archiveClusterAnswer({ sessionQuestionId, sessionParticipantId, name })
