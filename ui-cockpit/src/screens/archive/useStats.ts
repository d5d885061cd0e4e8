// The statistics over finished sessions for one filter.
import { invoke } from '@hallwerk/ui-common/shell'
import type {
  CourseHistory,
  StatsCoursesData,
  StatsFilter,
  StatsOverviewData,
  StatsTimesData,
  StatsTopicsData,
  TicketRow,
  TopicTrendPoint,
} from '@hallwerk/bridge'

export const overview = (filter: StatsFilter, lang: string | null): Promise<StatsOverviewData> => invoke('stats_overview', { filter, lang })
export const topics = (filter: StatsFilter, lang: string | null): Promise<StatsTopicsData> => invoke('stats_topics', { filter, lang })
export const topicTrend = (filter: StatsFilter, topicId: number | null): Promise<TopicTrendPoint[]> =>
  invoke('stats_topic_longitudinal', { filter, topicId })
export const courseTopics = (courseId: number): Promise<number[]> => invoke('stats_course_topics', { courseId })
export const times = (filter: StatsFilter, lang: string | null): Promise<StatsTimesData> => invoke('stats_times', { filter, lang })
export const tickets = (filter: StatsFilter): Promise<TicketRow[]> => invoke('stats_ticket_verlauf', { filter })
export const courses = (filter: StatsFilter): Promise<StatsCoursesData> => invoke('stats_courses', { filter })
export const courseHistory = (filter: StatsFilter): Promise<CourseHistory[]> => invoke('stats_kurs_verlauf', { filter })
