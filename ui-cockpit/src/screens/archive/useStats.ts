// The statistics over finished sessions for one filter, and the question lists of the
// questions and answer-pattern tabs.
import { ref, watch, type Ref } from 'vue'
import type {
  CourseHistory,
  PatternQuestion,
  QuestionDetail,
  QuestionStatsRow,
  StatsCoursesData,
  StatsFilter,
  StatsOverviewData,
  StatsTimesData,
  StatsTopicsData,
  TicketRow,
  TopicNode,
  TopicTrendPoint,
} from '@hallwerk/bridge'
import {
  statsCourseTopics,
  statsCourses,
  statsKursVerlauf,
  statsOverview,
  statsPatternQuestions,
  statsQuestionDetail,
  statsQuestions,
  statsTicketVerlauf,
  statsTimes,
  statsTopicLongitudinal,
  statsTopics,
} from '@hallwerk/client/stats'
import { topicsTree } from '@hallwerk/client/topics'

export const overview = (filter: StatsFilter, lang: string | null): Promise<StatsOverviewData> => statsOverview({ filter, lang })
export const topics = (filter: StatsFilter, lang: string | null): Promise<StatsTopicsData> => statsTopics({ filter, lang })
export const topicTrend = (filter: StatsFilter, topicId: number | null): Promise<TopicTrendPoint[]> => statsTopicLongitudinal({ filter, topicId })
export const courseTopics = (courseId: number): Promise<number[]> => statsCourseTopics({ courseId })
export const times = (filter: StatsFilter, lang: string | null): Promise<StatsTimesData> => statsTimes({ filter, lang })
export const tickets = (filter: StatsFilter): Promise<TicketRow[]> => statsTicketVerlauf({ filter })
export const courses = (filter: StatsFilter): Promise<StatsCoursesData> => statsCourses({ filter })
export const courseHistory = (filter: StatsFilter): Promise<CourseHistory[]> => statsKursVerlauf({ filter })

export const questionRows = async (filter: StatsFilter, lang: string | null): Promise<QuestionStatsRow[]> => (await statsQuestions({ filter, lang }))?.rows ?? []
export const questionDetail = (filter: StatsFilter, questionId: number, lang: string | null): Promise<QuestionDetail> =>
  statsQuestionDetail({ filter, questionId, lang })
export const patternQuestions = async (topicId: number | null): Promise<PatternQuestion[]> => (await statsPatternQuestions({ topicId, playlistId: null })) ?? []
export const topicList = async (): Promise<TopicNode[]> => (await topicsTree()) ?? []

// The chosen question's answers over every session, for the questions and answer-pattern tabs.
const ALL: StatsFilter = { from: null, to: null, course_id: null, topic_id: null, include_samples: false }
export function useQuestionDetail(id: Ref<number | null>, lang: () => string | null): Ref<QuestionDetail | null> {
  const detail = ref<QuestionDetail | null>(null)
  watch(
    id,
    async (q) => {
      detail.value = null
      if (q === null) return
      try {
        detail.value = await questionDetail(ALL, q, lang())
      } catch {
        detail.value = null
      }
    },
    { immediate: true },
  )
  return detail
}
export const unfiltered = (): StatsFilter => ({ ...ALL })
